// Public keys, .minisig files and verify_file against signatures made by
// Debian's minisign: the committed fixtures (fixtures/make_fixtures.sh, on
// both platforms) and, where the tool runs, signatures made at test time.
#include "byte_text.h"
#include "test_support.h"

#include "minisign/blake2b.h"
#include "minisign/minisign.h"

#include "child_process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tarvik::minisign::parse_public_key;
using tarvik::minisign::parse_signature;
using tarvik::minisign::public_key;
using tarvik::minisign::verify_file;
using tarvik::minisign::verify_status;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;
namespace fs = std::filesystem;

fs::path fixture(const std::string& name) {
    return fs::path(TARVIK_MINISIGN_FIXTURES) / name;
}

// The base64 line of a .pub file.
std::string key_line(const std::string& pub_file_text) {
    // Skips the comment line. Without a newline, npos + 1 wraps to 0 and the text is taken from
    // its start; a missing last newline is harmless too, as substr clamps the count.
    const std::size_t start = pub_file_text.find('\n') + 1;
    return pub_file_text.substr(start, pub_file_text.find('\n', start) - start);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a parse
// failure the caller goes on with a value-initialized key, in a test already marked as failed.
public_key load_key(const fs::path& pub_file) {
    std::string error;
    const auto key = parse_public_key(key_line(read_file_bytes(pub_file)), error);
    EXPECT_TRUE(key) << pub_file.string() << ": " << error;
    return key.value_or(public_key{});
}

using tarvik::test::BASE64;
using tarvik::test::base64;
using tarvik::test::unbase64;

// The four lines of a .minisig text, to change one and put them back.
struct SigLines {
    std::vector<std::string> lines;

    // Splits at each '\n' and drops it. A newline at the end adds no empty line, so "a\nb\n" gives
    // two lines; a '\r' would stay on its line.
    explicit SigLines(const std::string& text) {
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
    }
    // Puts a newline after each line, the last one included, so a text that lacked its final
    // newline gains one here.
    std::string text() const {
        std::string out;
        for (const auto& l : lines) {
            out += l + "\n";
        }
        return out;
    }
    // The decoded signature line: algorithm (2), key id (8), signature (64).
    std::string raw() const { return unbase64(lines.at(1)); }
    // Encoding again keeps the line valid base64, so a changed byte gets past the decoder and is
    // judged by the check it is meant for.
    void set_raw(const std::string& raw) { lines.at(1) = base64(raw); }
};

// The three inputs of one verification, held in memory so that a case can tamper with any of them
// before check() writes the file and signature out.
struct Signed {
    std::string file;
    std::string sig;
    public_key key;
};

struct RefusalCase {
    const char* name;
    const char* signature_fixture;
    // May be empty: the fixture is then checked just as it was read.
    std::function<void(Signed&)> change;
    verify_status expected;
};

// fixture_case() loads a good set of inputs, the test changes it, and check() runs verify_file on
// the result through real files in the temporary folder.
class MinisignFixtures : public tarvik::test::TempDirTest {
protected:
    // Uses the same two names on each call, so a loop can run many cases in one temporary folder.
    tarvik::minisign::verification check(const Signed& s) {
        const fs::path file = temp.path() / "download.bin";
        const fs::path sig = temp.path() / "download.bin.minisig";
        write_file_bytes(file, s.file);
        write_file_bytes(sig, s.sig);
        return verify_file(s.key, file.native(), sig.native());
    }
    // Pairs the named signature with message.txt and test.pub, whichever key made it; that
    // mismatch is what the other.minisig cases rely on. Each call reads the files afresh, so one
    // case's changes cannot reach the next.
    Signed fixture_case(const char* sig_name) {
        return Signed{read_file_bytes(fixture("message.txt")), read_file_bytes(fixture(sig_name)),
                      load_key(fixture("test.pub"))};
    }
};

TEST_F(MinisignFixtures, MinisignsOwnSignaturesVerify) {
    struct Case {
        const char* file;
        const char* sig;
        const char* trusted_comment;
    };
    // One prehashed signature, one legacy signature, and one over a file with no bytes at all,
    // where the message passed to the check has length 0.
    const Case cases[] = {
        {"message.txt", "message.txt.minisig", "launcher 2.0 for the tests"},
        {"message.txt", "message.txt.legacy.minisig", "launcher 2.0, legacy signature"},
        {"empty.bin", "empty.bin.minisig", "an empty file"},
    };
    const public_key key = load_key(fixture("test.pub"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sig);
        const auto result = verify_file(key, fixture(c.file).native(), fixture(c.sig).native());
        EXPECT_EQ(result.status, verify_status::VERIFIED) << result.message;
        EXPECT_EQ(result.trusted_comment, c.trusted_comment);
        EXPECT_NE(result.message.find(tarvik::minisign::key_id_hex(key.key_id)), std::string::npos)
            << result.message;
    }
}

// The bytes of a file held open, handed out in small pieces; `fail_after`
// reads it reports an error.
class MemoryReader final : public tarvik::minisign::file_reader {
public:
    // The default of -1 never equals the read count, which starts at 0, so such a reader does not
    // fail.
    explicit MemoryReader(std::string bytes, int fail_after = -1)
        : bytes_(std::move(bytes)), fail_after_(fail_after) {}
    bool read(std::uint8_t* out, std::size_t size, std::size_t& got, std::string& reason) override {
        // Counts the failing read as well. With fail_after = 1 the first read succeeds and the
        // second reports the error.
        if (reads++ == fail_after_) {
            reason = "the disk went away";
            return false;
        }
        // Gives at most 1000 bytes even when more are asked for, so the caller must not take a
        // short read for the end. A 2500-byte text comes as 1000, 1000, 500 and then 0, and that 0
        // with a true result is the end of the file. The braces give all three values one type, as
        // std::min needs for a list.
        got = std::min({size, std::size_t{1000}, bytes_.size() - at_});
        std::copy_n(bytes_.data() + at_, got, out);
        at_ += got;
        return true;
    }
    // Public so that a test can show that no read took place.
    int reads = 0;

private:
    std::string bytes_;
    int fail_after_;
    std::size_t at_ = 0;
};

// An open file verifies as its name would, and the verification carries the
// BLAKE2b-512 and length of exactly the bytes read, whatever the signature's
// form; a refused signature costs no read, a failed read is UNREADABLE.
TEST_F(MinisignFixtures, AFileHeldOpenVerifiesThroughItsReader) {
    const public_key key = load_key(fixture("test.pub"));
    const std::string bytes = read_file_bytes(fixture("message.txt"));
    // Just a label for the messages: the test makes no file of this name, so the bytes can only
    // have come from the reader.
    const auto name = fs::path("held.txt").native();
    for (const char* sig : {"message.txt.minisig", "message.txt.legacy.minisig"}) {
        SCOPED_TRACE(sig);
        MemoryReader reader(bytes);
        const auto result =
            tarvik::minisign::verify_open_file(key, reader, name, fixture(sig).native());
        EXPECT_EQ(result.status, verify_status::VERIFIED) << result.message;
        EXPECT_EQ(result.digest, tarvik::minisign::blake2b::hash512(bytes.data(), bytes.size()));
        EXPECT_EQ(result.size, bytes.size());
        EXPECT_NE(result.message.find("held.txt"), std::string::npos) << result.message;
    }

    // The signature names another key's id, which can be seen from the .minisig alone. The count
    // of 0 below shows that the refusal comes before the file is touched.
    MemoryReader unread(bytes);
    EXPECT_EQ(tarvik::minisign::verify_open_file(key, unread, name,
                                                 fixture("message.txt.other.minisig").native())
                  .status,
              verify_status::WRONG_KEY);
    EXPECT_EQ(unread.reads, 0);

    // Fails on the second read, after some bytes were already handed out, so a partly read file
    // must not end in a verdict on the signature.
    MemoryReader failing(bytes, 1);
    const auto result = tarvik::minisign::verify_open_file(key, failing, name,
                                                           fixture("message.txt.minisig").native());
    EXPECT_EQ(result.status, verify_status::UNREADABLE);
    // The quote and colon in the searched text pin the form of the message: the quoted name, then
    // the reader's own reason.
    EXPECT_NE(result.message.find("held.txt\": the disk went away"), std::string::npos)
        << result.message;
}

// The expected statuses also fix the order of the checks: form first, then key id, then the global
// signature, and the file's signature last. Where a change breaks both signatures, as with a
// flipped signature byte or changed key bytes, BAD_GLOBAL_SIGNATURE is the one reported.
TEST_F(MinisignFixtures, RefusedSignatures) {
    const auto flip_file_byte = [](Signed& s) { s.file[3] ^= 1; };
    // Returns a change that holds its own copy of the comment, because the argument is gone by the
    // time the case runs. The prefix is kept, so the text stays well formed and only the global
    // signature can object.
    const auto set_trusted = [](std::string comment) {
        return [comment](Signed& s) {
            SigLines l(s.sig);
            l.lines.at(2) = "trusted comment: " + comment;
            s.sig = l.text();
        };
    };
    // Offsets count in the decoded line: 0 and 1 are the algorithm, 2 to 9 the key id, 10 to 73
    // the signature. So 5 hits the key id, and 40 hits byte 30 of the signature. The value is
    // stored, not XORed, so it must differ from the fixture's byte to have an effect.
    const auto change_raw = [](std::size_t at, char value) {
        return [at, value](Signed& s) {
            SigLines l(s.sig);
            std::string raw = l.raw();
            raw.at(at) = value;
            l.set_raw(raw);
            s.sig = l.text();
        };
    };
    // The size must be below the length of the text, since resize would otherwise pad it with NUL
    // bytes instead of cutting it.
    const auto truncate_to = [](std::size_t size) {
        return [size](Signed& s) { s.sig.resize(size); };
    };
    // Replaces a whole line, prefix included, unlike set_trusted. The text is a std::string so
    // that it can carry a NUL: in that case the length of 45 is 43 characters, the NUL and an 'x',
    // where a plain literal would end at the NUL.
    const auto line = [](std::size_t index, std::string text) {
        return [index, text](Signed& s) {
            SigLines l(s.sig);
            l.lines.at(index) = text;
            s.sig = l.text();
        };
    };
    // The global signature covers the 64 signature bytes and the trusted comment, but not the
    // algorithm. Changing 'D' to 'd' or back therefore leaves it valid, and the case fails later
    // as BAD_SIGNATURE, because the legacy form signs the file's bytes and the prehashed form
    // signs their BLAKE2b-512.
    const RefusalCase cases[] = {
        {"tampered file", "message.txt.minisig", flip_file_byte, verify_status::BAD_SIGNATURE},
        {"tampered file, legacy", "message.txt.legacy.minisig", flip_file_byte,
         verify_status::BAD_SIGNATURE},
        {"byte appended to the file", "message.txt.minisig", [](Signed& s) { s.file += "x"; },
         verify_status::BAD_SIGNATURE},
        {"empty file", "message.txt.minisig", [](Signed& s) { s.file.clear(); },
         verify_status::BAD_SIGNATURE},
        {"tampered trusted comment", "message.txt.minisig", set_trusted("launcher 9.9"),
         verify_status::BAD_GLOBAL_SIGNATURE},
        {"tampered trusted comment, legacy", "message.txt.legacy.minisig",
         set_trusted("launcher 9.9"), verify_status::BAD_GLOBAL_SIGNATURE},
        {"trusted comment and global signature of another signature by the same key",
         "message.txt.minisig",
         [](Signed& s) {
             SigLines l(s.sig);
             const SigLines other(read_file_bytes(fixture("message.txt.legacy.minisig")));
             l.lines.at(2) = other.lines.at(2);
             l.lines.at(3) = other.lines.at(3);
             s.sig = l.text();
         },
         verify_status::BAD_GLOBAL_SIGNATURE},
        {"made with another key", "message.txt.other.minisig", nullptr, verify_status::WRONG_KEY},
        {"other key's signature claiming our key id", "message.txt.other.minisig",
         [](Signed& s) {
             SigLines l(s.sig);
             std::string raw = l.raw();
             // Copies our key id over the foreign one, bytes 2 to 9 of the decoded line. The id
             // check then passes, and the refusal has to come from the cryptography instead of
             // ending as WRONG_KEY.
             raw.replace(2, 8, SigLines(read_file_bytes(fixture("message.txt.minisig"))).raw(), 2,
                         8);
             l.set_raw(raw);
             s.sig = l.text();
         },
         verify_status::BAD_GLOBAL_SIGNATURE},
        {"key id changed", "message.txt.minisig", change_raw(5, 'x'), verify_status::WRONG_KEY},
        {"the trusted key's id differs", "message.txt.minisig",
         [](Signed& s) { s.key.key_id[0] ^= 1; }, verify_status::WRONG_KEY},
        {"prehashed signature marked legacy", "message.txt.minisig", change_raw(1, 'd'),
         verify_status::BAD_SIGNATURE},
        {"legacy signature marked prehashed", "message.txt.legacy.minisig", change_raw(1, 'D'),
         verify_status::BAD_SIGNATURE},
        {"unknown algorithm", "message.txt.minisig", change_raw(1, 'x'), verify_status::MALFORMED},
        {"signature byte flipped", "message.txt.minisig", change_raw(40, 0),
         verify_status::BAD_GLOBAL_SIGNATURE},
        {"empty signature file", "message.txt.minisig", truncate_to(0), verify_status::MALFORMED},
        {"untrusted comment only", "message.txt.minisig", truncate_to(30),
         verify_status::MALFORMED},
        {"cut in the signature line", "message.txt.minisig", truncate_to(80),
         verify_status::MALFORMED},
        {"no global signature", "message.txt.minisig",
         [](Signed& s) { s.sig.resize(s.sig.rfind('\n', s.sig.size() - 2) + 1); },
         verify_status::MALFORMED},
        {"global signature cut short", "message.txt.minisig",
         [](Signed& s) { s.sig.resize(s.sig.size() - 6); }, verify_status::MALFORMED},
        {"signature line not base64", "message.txt.minisig",
         [](Signed& s) {
             SigLines l(s.sig);
             // '*' is outside the base64 alphabet; the length is unchanged, so only the character
             // itself can cause the refusal.
             l.lines.at(1)[10] = '*';
             s.sig = l.text();
         },
         verify_status::MALFORMED},
        {"signature line without its padding", "message.txt.minisig",
         [](Signed& s) {
             SigLines l(s.sig);
             // 74 bytes encode to 100 characters, the last a single '='. Removing it loses no
             // data, yet the line must be refused.
             l.lines.at(1).pop_back();
             s.sig = l.text();
         },
         verify_status::MALFORMED},
        {"non-canonical base64 (unused bits set)", "message.txt.minisig",
         [](Signed& s) {
             SigLines l(s.sig);
             std::string& g = l.lines.at(3); // "...X==": X carries 4 unused bits
             // The global signature's 64 bytes encode to 88 characters ending in "==", so this is
             // index 85, the last one that carries data.
             char& c = g[g.size() - 3];
             // Flips the lowest bit of the character's 6-bit value, for example 'A' (0) to 'B'
             // (1). That bit is among the unused ones, so a lenient decoder would return the same
             // 64 bytes and accept a second spelling of one signature.
             c = BASE64[BASE64.find(c) ^ 1];
             s.sig = l.text();
         },
         verify_status::MALFORMED},
        {"no untrusted comment prefix", "message.txt.minisig", line(0, "comment: x"),
         verify_status::MALFORMED},
        {"no trusted comment prefix", "message.txt.minisig", line(2, "launcher 2.0 for the tests"),
         verify_status::MALFORMED},
        {"NUL inside the trusted comment", "message.txt.minisig",
         line(2, std::string("trusted comment: launcher 2.0 for the tests\0x", 45)),
         verify_status::MALFORMED},
        {"text after the global signature", "message.txt.minisig",
         [](Signed& s) { s.sig += "trusted comment: more\n"; }, verify_status::MALFORMED},
        {"larger than a signature file can be", "message.txt.minisig",
         [](Signed& s) { s.sig += std::string(20000, '\n'); }, verify_status::MALFORMED},
        {"key bytes changed", "message.txt.minisig", [](Signed& s) { s.key.key[7] ^= 0x10; },
         verify_status::BAD_GLOBAL_SIGNATURE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Signed s = fixture_case(c.signature_fixture);
        // Calling an empty std::function throws, so the case without a change must be skipped
        // here.
        if (c.change) {
            c.change(s);
        }
        const auto result = check(s);
        // Compared through to_string so that a failure shows the names of the statuses.
        EXPECT_EQ(tarvik::minisign::to_string(result.status),
                  tarvik::minisign::to_string(c.expected))
            << result.message;
        // Each refusal must give a reason that fits on one line, and must not hand back the
        // trusted comment, even where the comment itself was properly signed and only the file is
        // wrong.
        EXPECT_FALSE(result.message.empty());
        EXPECT_EQ(result.message.find('\n'), std::string::npos) << result.message;
        EXPECT_TRUE(result.trusted_comment.empty());
    }
}

// What minisign does not sign may change; line endings may be CRLF.
TEST_F(MinisignFixtures, UnsignedPartsMayChange) {
    // Blank lines at the end are accepted here, while RefusedSignatures has real text after the
    // global signature, or 20000 newlines, refused as MALFORMED.
    const std::function<void(Signed&)> changes[] = {
        [](Signed& s) {
            SigLines l(s.sig);
            l.lines.at(0) = "untrusted comment: rewritten by a mirror";
            s.sig = l.text();
        },
        [](Signed& s) {
            SigLines l(s.sig);
            // The lines were copied into l beforehand, so the text can be cleared and built up
            // again from them.
            s.sig.clear();
            for (const auto& x : l.lines) {
                s.sig += x + "\r\n";
            }
        },
        [](Signed& s) { s.sig += "\n\n"; },
        [](Signed& s) { s.sig.pop_back(); }, // no newline at the end
    };
    for (const char* name : {"message.txt.minisig", "message.txt.legacy.minisig"}) {
        for (std::size_t i = 0; i < std::size(changes); ++i) {
            // The changes have no names, so the trace gives the index of the one that failed.
            SCOPED_TRACE(std::string(name) + " change " + std::to_string(i));
            Signed s = fixture_case(name);
            changes[i](s);
            const auto result = check(s);
            EXPECT_EQ(result.status, verify_status::VERIFIED) << result.message;
        }
    }
}

TEST_F(MinisignFixtures, MissingAndUnreadableFiles) {
    const public_key key = load_key(fixture("test.pub"));
    const fs::path file = temp.path() / "download.bin";
    const fs::path sig = temp.path() / "download.bin.minisig";
    // Only the download is written at first: a signature that does not exist has its own status,
    // NO_SIGNATURE, apart from one that exists but cannot be read.
    write_file_bytes(file, read_file_bytes(fixture("message.txt")));

    auto result = verify_file(key, file.native(), sig.native());
    EXPECT_EQ(result.status, verify_status::NO_SIGNATURE) << result.message;
    EXPECT_NE(result.message.find("download.bin.minisig"), std::string::npos) << result.message;

    // With a good signature in place, the failures that follow can only be about the file.
    write_file_bytes(sig, read_file_bytes(fixture("message.txt.minisig")));
    const fs::path absent = temp.path() / "absent.bin";
    result = verify_file(key, absent.native(), sig.native());
    EXPECT_EQ(result.status, verify_status::UNREADABLE) << result.message;
    EXPECT_NE(result.message.find("absent.bin"), std::string::npos) << result.message;

    // On POSIX systems a directory can be opened for reading and fails only when read. It must
    // count as UNREADABLE in either role; as the signature it is not NO_SIGNATURE, since something
    // does exist at that path.
    const fs::path folder = temp.path() / "folder";
    fs::create_directory(folder);
    result = verify_file(key, folder.native(), sig.native());
    EXPECT_EQ(result.status, verify_status::UNREADABLE) << result.message;
    result = verify_file(key, file.native(), folder.native());
    EXPECT_EQ(result.status, verify_status::UNREADABLE) << result.message;
}

// A link is refused even when it points at the right bytes: what is checked
// must be what gets installed.
TEST_F(MinisignFixtures, LinksAreNotFollowed) {
    const public_key key = load_key(fixture("test.pub"));
    const fs::path file = temp.path() / "download.bin";
    const fs::path sig = temp.path() / "download.bin.minisig";
    write_file_bytes(file, read_file_bytes(fixture("message.txt")));
    write_file_bytes(sig, read_file_bytes(fixture("message.txt.minisig")));
    const fs::path file_link = temp.path() / "file-link";
    const fs::path sig_link = temp.path() / "sig-link";
    // The error_code overloads do not throw when the system refuses to make links, as Windows may
    // without the needed privilege, so the test can skip instead of failing.
    std::error_code ec;
    fs::create_symlink(file, file_link, ec);
    // A successful call clears ec, so making the second link regardless would hide the failure of
    // the first.
    if (!ec) {
        fs::create_symlink(sig, sig_link, ec);
    }
    if (ec) {
        GTEST_SKIP() << "cannot make symbolic links here: " << ec.message();
    }
    // Shows that the plain files verify, so the two refusals below can only come from the links.
    ASSERT_EQ(verify_file(key, file.native(), sig.native()).status, verify_status::VERIFIED);
    auto result = verify_file(key, file_link.native(), sig.native());
    EXPECT_EQ(result.status, verify_status::UNREADABLE) << result.message;
    result = verify_file(key, file.native(), sig_link.native());
    EXPECT_EQ(result.status, verify_status::UNREADABLE) << result.message;
}

// Opening a FIFO for reading would wait for a writer for ever; it must be
// refused at once instead (a hang fails the test by its timeout).
TEST_F(MinisignFixtures, FifosAreRefusedWithoutBlocking) {
    const fs::path fifo = temp.path() / "fifo";
    if (!tarvik::test::make_fifo(fifo)) {
        GTEST_SKIP() << "no FIFOs on this platform";
    }
    const public_key key = load_key(fixture("test.pub"));
    const fs::path sig = temp.path() / "download.bin.minisig";
    // The signature is a good one, so the FIFO is the only thing wrong; the second call swaps the
    // roles and puts the FIFO in the signature's place.
    write_file_bytes(sig, read_file_bytes(fixture("message.txt.minisig")));
    auto result = verify_file(key, fifo.native(), sig.native());
    EXPECT_EQ(result.status, verify_status::UNREADABLE) << result.message;
    result = verify_file(key, fixture("message.txt").native(), fifo.native());
    EXPECT_EQ(result.status, verify_status::UNREADABLE) << result.message;
}

TEST(MinisignPublicKey, ParsesTheLineMinisignPrints) {
    const std::string pub = read_file_bytes(fixture("test.pub"));
    std::string error;
    // Blanks and a CRLF around the key are accepted, as pasted text may have them; a blank inside
    // the key is among the refused texts below.
    const auto key = parse_public_key("  " + key_line(pub) + " \r\n", error);
    ASSERT_TRUE(key) << error;
    // The .pub file's comment names the key id the way we print it.
    EXPECT_EQ(pub.substr(0, pub.find('\n')), "untrusted comment: minisign public key " +
                                                 tarvik::minisign::key_id_hex(key->key_id));

    const std::string line = key_line(pub);
    // A key is 42 bytes (algorithm 2, id 8, key 32), exactly 56 characters without padding. The
    // texts are: empty, one character short, one too many, a blank inside at the right length, an
    // unknown algorithm, the "ED" that belongs to prehashed signatures and not to keys, and valid
    // base64 of 43 bytes.
    const std::string refused[] = {
        "",
        line.substr(0, 55),
        line + "A",
        line.substr(0, 20) + " " + line.substr(21),
        base64("Ex" + unbase64(line).substr(2)),
        base64("ED" + unbase64(line).substr(2)),
        base64(unbase64(line) + "x"),
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        // Cleared each time so that every refusal has to set its own message, not leave the
        // previous one standing.
        error.clear();
        EXPECT_FALSE(parse_public_key(text, error));
        EXPECT_FALSE(error.empty());
    }
}

// With the tool at hand, fresh keys and signatures of a few sizes around the
// read and block boundaries, in both forms.
TEST(MinisignTool, FreshSignaturesVerify) {
    if (tarvik::test::running_under_wine()) {
        GTEST_SKIP() << "Debian's minisign is a Linux program; the fixtures cover this build";
    }
    const std::string tool = "/usr/bin/minisign";
    // On a native run a missing tool is a failure and not a skip, so this test cannot drop out
    // unnoticed.
    ASSERT_TRUE(fs::exists(tool)) << "minisign is installed by scripts/setup";
    tarvik::test::ScopedTempDir temp;
    const std::string pub = temp.file("k.pub");
    const std::string sec = temp.file("k.key");
    // -W makes a secret key without a password, so neither this call nor the signing below stops
    // to ask for one.
    ASSERT_EQ(tarvik::test::run_child(tool, {"-G", "-W", "-p", pub, "-s", sec}), 0);
    const public_key key = load_key(pub);
    // 128 bytes is exactly one BLAKE2b block and 129 spills into a second; the larger two are one
    // byte past 1 MiB and exactly 3 MiB.
    for (std::size_t size : {std::size_t{1}, std::size_t{128}, std::size_t{129},
                             std::size_t{(1 << 20) + 1}, std::size_t{3 << 20}}) {
        for (bool legacy : {false, true}) {
            SCOPED_TRACE(std::to_string(size) + (legacy ? " legacy" : " prehashed"));
            const std::string file = temp.file("f" + std::to_string(size));
            std::string bytes(size, '\0');
            for (std::size_t i = 0; i < size; ++i) {
                // i * 131 alone would repeat every 256 bytes. The shifted part changes the pattern
                // every 512, so neighbouring stretches differ and reading one twice or out of
                // order would show.
                bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
            }
            // Both forms use the same path, so this also undoes the flipped byte that the
            // prehashed pass or the legacy pass before it left behind.
            write_file_bytes(file, bytes);
            std::vector<std::string> args = {
                "-S", "-s", sec, "-m", file, "-t", "size " + std::to_string(size)};
            if (legacy) {
                args.push_back("-l");
            }
            ASSERT_EQ(tarvik::test::run_child(tool, args), 0);
            const auto result =
                verify_file(key, fs::path(file).native(), fs::path(file + ".minisig").native());
            EXPECT_EQ(result.status, verify_status::VERIFIED) << result.message;
            EXPECT_EQ(result.trusted_comment, "size " + std::to_string(size));

            // Flips one bit in the middle (index 0 when the size is 1) and leaves the .minisig
            // alone. The global signature still holds, so the verdict must be BAD_SIGNATURE.
            bytes[size / 2] ^= 0x40;
            write_file_bytes(file, bytes);
            EXPECT_EQ(
                verify_file(key, fs::path(file).native(), fs::path(file + ".minisig").native())
                    .status,
                verify_status::BAD_SIGNATURE);
        }
    }
}

} // namespace
