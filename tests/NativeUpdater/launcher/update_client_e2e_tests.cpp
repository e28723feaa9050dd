// The update client end to end: a signed manifest and the release files
// served by Debian's nginx on 127.0.0.1, the client in this process on a
// real NetQueue, and the real updater (with the test key built in) that the
// hand-over starts, which installs and starts the test launcher's v2.
#include "update_client.h"

#include "build/build_info.h"
#include "executable_images.h"
#include "minisign/blake2b.h"
#include "nginx_peer.h"
#include "release_signing.h"
#include "served_path.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_process_support.h"
#include "updater_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvik;
using namespace tarvik::updater::test;
using launcher::check_status;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

// The limit for each single wait on the updater or the new launcher, not for a whole test.
constexpr std::chrono::milliseconds patience{60000};

// Lower-case hex, high half of each byte first, so 0x1f becomes "1f"; this is how the manifest's
// "blake2b" is written.
std::string hex(const minisign::blake2b::digest512& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : digest) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

minisign::blake2b::digest512 hash_of(const std::string& bytes) {
    return minisign::blake2b::hash512(bytes.data(), bytes.size());
}

std::vector<filesystem::native_string_t> native_args(const std::vector<std::string>& args) {
    std::vector<filesystem::native_string_t> native;
    for (const std::string& arg : args)
        native.push_back(filesystem::utf8_to_native_unchecked(arg));
    return native;
}

// Counted from now, so that the manifest has not expired whenever the tests run.
std::string in_a_day() {
    return launcher::format_utc_time(std::chrono::system_clock::now() + std::chrono::hours(24));
}

// One file a manifest offers, as JSON.
std::string file_member(const std::string& url, std::size_t size, const std::string& digest) {
    // Nothing is escaped here: the URL and the digest must hold no quotes or backslashes.
    return "{\"url\": \"" + url + "\", \"size\": " + std::to_string(size) + ", \"blake2b\": \"" +
           digest + "\"}";
}

// The manifest's members as raw JSON values, in the order written; a test
// changes or erases one of them.
using members = std::vector<std::pair<std::string, std::string>>;

// The text is longer than its opening brace once a member is written, which is how the comma is
// left out before the first. Values go in raw, so a string brings its own quotes: build with 2 and
// version with "2.0.0" in quotes give {"build": 2, "version": "2.0.0"} and a newline.
std::string json_of(const members& values) {
    std::string text = "{";
    for (const auto& [name, value] : values)
        text += (text.size() > 1 ? ", \"" : "\"") + name + "\": " + value;
    return text + "}\n";
}

// A member already there keeps its place and gets the new value; a new name, such as "updater",
// which SetUp leaves out, goes to the end.
void set_member(members& values, const std::string& name, const std::string& value) {
    for (auto& member : values)
        if (member.first == name) {
            member.second = value;
            return;
        }
    values.emplace_back(name, value);
}

// A folder with launcher v1 and an updater beside it, and nginx serving v2 from `www`. SetUp
// prepares a manifest that is acceptable as it stands; a test changes `manifest` if it needs to,
// calls publish() to write and sign it, and then runs a client made from queue() and settings(). A
// change made after publish() is not served until the next publish().
class UpdateClientEndToEnd : public UpdaterRunTest {
protected:
    void SetUp() override {
        // Checked before the base class sets anything up, as nothing here can run without a signed
        // manifest.
        if (!launcher::test::minisign_available() || signed_launcher_dir().empty())
            GTEST_SKIP() << "minisign is needed to sign the manifests";
        UpdaterRunTest::SetUp();
        // A failed ASSERT in the base class only leaves its own SetUp, so this one has to stop by
        // itself.
        if (HasFatalFailure())
            return;
        fs::create_directories(www);
        v2 = read_file_bytes(signed_launcher_dir() / "launcher-v2");
        ASSERT_FALSE(v2.empty());
        write_file_bytes(www / "launcher-v2", v2);
        // The release file's signature comes ready made; only the manifest is signed during the
        // test.
        fs::copy_file(signed_launcher_dir() / "launcher-v2.minisig", www / "launcher-v2.minisig");
        write_launcher_file(current, launcher_v1);
        // A copy of the test's own, since one test has the client replace the updater.
        fs::copy_file(key_updater_program(), updater_file);
        // The copy may take over read-only permissions from its source; the owner must be able to
        // run and replace it.
        fs::permissions(updater_file, fs::perms::owner_all, fs::perm_options::add);
        // Has to come before the manifest is filled in: url() needs the port chosen here.
        start_server("");
        // Build 2 is one above the build that settings() gives the running launcher, and the whole
        // roll-out is reached, so this manifest is offered unless a test changes it. It names no
        // updater.
        manifest = {{"product", "\"" + build_info().product_id + "\""},
                    {"channel", "\"stable\""},
                    {"build", "2"},
                    {"version", "\"2.0.0\""},
                    {"expires", "\"" + in_a_day() + "\""},
                    {"rollout_percent", "100"},
                    {"launcher", file_member(url("/launcher-v2"), v2.size(), hex(hash_of(v2)))}};
    }

    // Runs after a skipped or failed SetUp too, when `nginx` may still be null; reset() allows
    // that. Launchers started by a hand-over are ended before the base class tears down the rest.
    void TearDown() override {
        nginx.reset();
        end_processes_of(current);
        UpdaterRunTest::TearDown();
    }

    // nginx serving `www`; `tls` is the certificates' part of the server
    // block, empty for plain http.
    void start_server(const std::string& tls) {
        // The old server goes first, as the new one uses the same folder; the HTTPS test calls
        // this a second time.
        nginx.reset();
        fs::create_directories(temp.path() / "nginx");
        // A new port on each start, so URLs built before the call no longer lead to the server.
        port = net::test::free_port();
        // The root is written as nginx sees the folder, which under Wine is not the path this
        // process uses.
        const std::string block = "    server {\n"
                                  "        listen 127.0.0.1:" +
                                  std::to_string(port) + (tls.empty() ? "" : " ssl") + ";\n" + tls +
                                  "        root " + served_path(www) + ";\n    }\n";
        nginx = std::make_unique<net::test::NginxPeer>(
            (temp.path() / "nginx").string(), block,
            std::vector<net::test::NginxPeer::Listener>{{"127.0.0.1", port}});
        ASSERT_TRUE(nginx->running());
    }

    // Follows `secure` and `port`, which must describe the running server. start_server() sets
    // only the port; a test that serves over TLS sets `secure` itself.
    std::string url(const std::string& path) const {
        return std::string(secure ? "https://localhost:" : "http://127.0.0.1:") +
               std::to_string(port) + path;
    }

    // Writes the manifest and signs it as `signed_as` (the trusted comment),
    // with the test key unless another is given.
    void publish(const std::string& signed_as = "",
                 const fs::path& key = launcher::test::test_key_file()) {
        // Written before it is signed, as the signature covers the file's bytes.
        write_file_bytes(www / "manifest.json", json_of(manifest));
        std::string error;
        // An empty `signed_as` means the comment that fits the manifest of SetUp; a test that
        // changes the product has to pass a fitting one, or the two disagree.
        ASSERT_TRUE(launcher::test::sign_file(
            www / "manifest.json",
            signed_as.empty() ? "product=" + build_info().product_id + " build=2" : signed_as,
            error, key))
            << error;
    }

    // By default the running build is 1, below the offered 2. The state folder lies in this test's
    // temporary folder, so the install id is kept between clients of one test but not between
    // tests.
    launcher::update_client_settings settings(std::uint64_t current_build = 1) const {
        launcher::update_client_settings s;
        s.manifest_url = url("/manifest.json");
        s.current_launcher = native_path(current);
        s.updater = native_path(updater_file);
        s.current_build = current_build;
        s.update_public_key = launcher::test::test_public_key();
        s.state_directory = filesystem::parse_native((temp.path() / "state").u8string());
        return s;
    }

    // Each test makes the queue before the client that works on it, so that the client is
    // destroyed first.
    std::unique_ptr<net::NetQueue> queue(const std::string& ca_file = "") const {
        net::NetQueueSettings s;
        s.ca_file = ca_file;
        return std::make_unique<net::NetQueue>(s);
    }

    // The names beside the launcher other than the launcher and the updater.
    std::vector<std::string> leftovers() const {
        // In the order names_in() gives; a test that expects several names sorts them.
        std::vector<std::string> names;
        for (const std::string& name : names_in(current.parent_path()))
            if (name != current.filename().string() && name != updater_file.filename().string())
                names.push_back(name);
        return names;
    }

    // The offered launcher's download name for build 2.
    fs::path v2_download() const {
        // The name follows from the launcher's path, the build and the hash alone, so a test knows
        // it before any client has run and can put a partial download there.
        return fs::path(
            launcher::update_client::download_file_for(native_path(current), 2, hash_of(v2)));
    }

    // After a hand-over: waits for the updater's run to end and the new
    // launcher to record its arguments.
    void expect_v2_installed_and_started(const std::vector<std::string>& arguments) {
        // The updater is a process of its own and still at work when hand_over() returns. Its last
        // log line is awaited first, then the record the new launcher writes, and only then are
        // the files compared.
        ASSERT_TRUE(wait_for_log_line(log_file, "Update succeeded!", patience))
            << "the updater did not finish its run";
        ASSERT_TRUE(wait_for_file(record, patience)) << "the new launcher was not started";
        // Compared inside EXPECT_TRUE, so that a failure does not print two whole programs.
        EXPECT_TRUE(read_file_bytes(current) == v2) << "the installed launcher is not v2";
        EXPECT_EQ(split_record(read_file_bytes(record)), arguments);
    }

    fs::path www = temp.path() / "www";
    // The updater sits beside the launcher, where leftovers() expects it too.
    fs::path updater_file = current.parent_path() / ("NativeUpdater" + executable_suffix());
    std::string v2;
    members manifest;
    // Whether url() writes https; set it before building any URL for the TLS server.
    bool secure = false;
    std::uint16_t port = 0;
    std::unique_ptr<net::test::NginxPeer> nginx;
};

TEST_F(UpdateClientEndToEnd, ChecksDownloadsVerifiesAndHandsOver) {
    publish();
    auto q = queue();
    // Declared before the client, whose progress callback writes into it by reference.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;
    auto s = settings();
    s.progress = [&](std::uint64_t received, std::uint64_t total) {
        progress.emplace_back(received, total);
    };
    launcher::update_client client(*q, s);

    const launcher::update_check check = client.check();
    ASSERT_EQ(check.status, check_status::OFFER) << check.message;
    // The manifest is optional and is dereferenced from here on, so the test must stop if there is
    // none.
    ASSERT_TRUE(check.manifest);
    EXPECT_EQ(check.manifest->build, 2u);

    const launcher::prepared_update update = client.download(*check.manifest);
    ASSERT_TRUE(update) << update.message;
    // The verified download waits beside the launcher under its own name; nothing is installed
    // before the hand-over.
    EXPECT_EQ(fs::path(update.launcher), v2_download());
    EXPECT_TRUE(read_file_bytes(v2_download()) == v2);
    EXPECT_FALSE(update.updater_replaced);
    ASSERT_FALSE(progress.empty());
    // The last report must show the whole file received, not stop short of it.
    EXPECT_EQ(progress.back().first, v2.size());
    EXPECT_EQ(progress.back().second, v2.size());

    const launcher::handover_result handover =
        client.hand_over(update, native_args({"--foo", "two words"}));
    ASSERT_TRUE(handover) << handover.message;
    expect_v2_installed_and_started({"--foo", "two words"});
    // The download was moved in, and the updater removed the signature it
    // consumed: nothing is left beside the launcher.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// What check() makes of the manifest it is served, before anything is
// downloaded.
struct CheckCase {
    // Also becomes the last part of the test's name, so it may hold only letters and digits.
    const char* name;
    // Called in the test body, before the manifest is published: it may change the members, the
    // trusted comment (left empty, the fitting one is used) and the build the client believes it
    // runs.
    std::function<void(UpdateClientEndToEnd&, members&, std::string& signed_as,
                       std::uint64_t& current_build)>
        arrange;
    check_status expected;
    // A part of the message that shows the decision was made for the right reason.
    const char* in_message;
};

// GoogleTest finds this by the argument's type and prints the name where it would otherwise print
// the struct's bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class ManifestCheck : public UpdateClientEndToEnd,
                      public ::testing::WithParamInterface<CheckCase> {};

// The first three cases leave the manifest alone and move only the running build: 1 is below the
// offered 2, 2 is equal and 3 is above it.
const CheckCase check_cases[] = {
    {"Newer", [](auto&, auto&, auto&, auto&) {}, check_status::OFFER, "Offered: build 2"},
    {"UpToDate", [](auto&, auto&, auto&, std::uint64_t& build) { build = 2; },
     check_status::UP_TO_DATE, "Up to date"},
    {"Older", [](auto&, auto&, auto&, std::uint64_t& build) { build = 3; }, check_status::REFUSED,
     "older than the running build 3"},
    {"OtherProduct",
     [](auto&, members& m, std::string& signed_as, auto&) {
         // Manifest and trusted comment change together, so that they agree and only the product
         // itself can be the reason for the refusal.
         set_member(m, "product", "\"other_product\"");
         signed_as = "product=other_product build=2";
     },
     check_status::REFUSED, "product"},
    {"Expired",
     [](auto&, members& m, auto&, auto&) { set_member(m, "expires", "\"2026-12-31T00:00:00Z\""); },
     check_status::REFUSED, "expired"},
    {"MissingMember",
     [](auto&, members& m, auto&, auto&) {
         // SetUp wrote this member, so the search finds it; erase() must not be given end().
         m.erase(std::find_if(m.begin(), m.end(), [](auto& v) { return v.first == "version"; }));
     },
     check_status::REFUSED, "version"},
    {"SignedAsAnotherBuild",
     [](auto&, auto&, std::string& signed_as, auto&) {
         // The manifest still says build 2: a good signature whose comment names another build
         // must not be accepted for it.
         signed_as = "product=" + build_info().product_id + " build=3";
     },
     check_status::REFUSED, "build"},
    {"NotInTheRollOut",
     [](auto&, members& m, auto&, auto&) { set_member(m, "rollout_percent", "0"); },
     check_status::NOT_IN_ROLLOUT, "Not in this roll-out"},
};

TEST_P(ManifestCheck, DecidesBeforeAnyDownload) {
    std::string signed_as;
    std::uint64_t current_build = 1;
    // Has to run before publish() and settings(), which use what it changes.
    GetParam().arrange(*this, manifest, signed_as, current_build);
    publish(signed_as);
    auto q = queue();
    launcher::update_client client(*q, settings(current_build));
    const launcher::update_check check = client.check();
    EXPECT_EQ(check.status, GetParam().expected) << check.message;
    EXPECT_NE(check.message.find(GetParam().in_message), std::string::npos) << check.message;
    // The server's own log shows whether the launcher was asked for, whatever the client reports.
    EXPECT_EQ(nginx->count_log("/launcher-v2"), 0u) << "a download was made";
}

INSTANTIATE_TEST_SUITE_P(Manifests, ManifestCheck, ::testing::ValuesIn(check_cases),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(UpdateClientEndToEnd, RefusesAManifestSignedWithAnotherKeyOrNotThere) {
    // The empty comment stands for the fitting one, so the key is all that is wrong.
    publish("", launcher::test::foreign_key_file());
    auto q = queue();
    {
        launcher::update_client client(*q, settings());
        const launcher::update_check check = client.check();
        EXPECT_EQ(check.status, check_status::REFUSED);
        EXPECT_NE(check.message.find("signature"), std::string::npos) << check.message;
    }
    auto s = settings();
    // Nothing is published under this name, and the server's 404 must reach the message.
    s.manifest_url = url("/no-such-manifest.json");
    launcher::update_client client(*q, s);
    const launcher::update_check check = client.check();
    EXPECT_EQ(check.status, check_status::REFUSED);
    EXPECT_NE(check.message.find("404"), std::string::npos) << check.message;
}

TEST_F(UpdateClientEndToEnd, OneInstallGetsOneAnswerForOneBuild) {
    // The install id is new for this test, so either answer is right at 50 %; what counts is that
    // it does not change.
    set_member(manifest, "rollout_percent", "50");
    publish();
    auto q = queue();
    std::optional<check_status> first;
    for (int i = 0; i < 3; ++i) {
        // A new client each time, so the answer cannot come from an earlier client's memory and
        // has to rest on the id kept on disk.
        launcher::update_client client(*q, settings());
        const launcher::update_check check = client.check();
        ASSERT_TRUE(check.status == check_status::OFFER ||
                    check.status == check_status::NOT_IN_ROLLOUT)
            << check.message;
        if (!first)
            first = check.status;
        EXPECT_EQ(check.status, *first) << "the answer changed on check " << i;
    }
    EXPECT_TRUE(fs::exists(temp.path() / "state" / "installId.txt"));
}

// A download that does not match what the signed manifest announces is
// never handed over.
TEST_F(UpdateClientEndToEnd, RefusesADownloadThatIsNotTheAnnouncedFile) {
    // Each case spoils one value of the launcher member: a size one byte too large, the right size
    // with the hash of other bytes, or a path that is not served.
    struct {
        const char* name;
        std::string launcher;
        const char* in_message;
    } cases[] = {
        {"wrong size", file_member(url("/launcher-v2"), v2.size() + 1, hex(hash_of(v2))), "bytes"},
        {"wrong hash", file_member(url("/launcher-v2"), v2.size(), hex(hash_of(v2 + "x"))),
         "BLAKE2b"},
        {"missing file", file_member(url("/gone"), v2.size(), hex(hash_of(v2))), "404"},
    };
    auto q = queue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        set_member(manifest, "launcher", c.launcher);
        publish();
        launcher::update_client client(*q, settings());
        const launcher::update_check check = client.check();
        // The manifest itself is well formed and signed, so check() still offers it; only the
        // download can show the mismatch.
        ASSERT_EQ(check.status, check_status::OFFER) << check.message;
        const launcher::prepared_update update = client.download(*check.manifest);
        EXPECT_FALSE(update);
        EXPECT_NE(update.message.find(c.in_message), std::string::npos) << update.message;
        // Handing over a failed download must be refused as well, and the installed launcher stays
        // v1.
        EXPECT_FALSE(client.hand_over(update, {}));
        EXPECT_TRUE(read_file_bytes(current) == launcher_v1);
    }
}

TEST_F(UpdateClientEndToEnd, ResumesADownloadAnEarlierRunLeft) {
    publish();
    std::string corrupt_half = v2.substr(0, v2.size() / 2);
    // One bit flipped in the middle leaves the length right, so only the hash of the complete file
    // can reveal it.
    corrupt_half[corrupt_half.size() / 2] ^= 0x20;
    const struct {
        const char* name;
        std::string partial; // what a launcher closed mid-download left
        bool resumed;        // the progress goes on from the partial file
    } cases[] = {{"the first half", v2.substr(0, v2.size() / 2), true},
                 // Found wrong once complete: fetched again from the start.
                 {"a first half with a wrong byte", corrupt_half, false}};
    auto q = queue();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Put under the exact name the client will use. In the second case this also overwrites
        // the complete download that the first one left.
        write_launcher_file(v2_download(), c.partial);
        std::vector<std::uint64_t> progress;
        auto s = settings();
        s.progress = [&](std::uint64_t received, std::uint64_t) { progress.push_back(received); };
        launcher::update_client client(*q, s);
        const launcher::update_check check = client.check();
        ASSERT_EQ(check.status, check_status::OFFER) << check.message;
        const launcher::prepared_update update = client.download(*check.manifest);
        ASSERT_TRUE(update) << update.message;
        EXPECT_TRUE(read_file_bytes(v2_download()) == v2);
        ASSERT_FALSE(progress.empty());
        // The first report must already count the bytes on disk. The damaged half has no such
        // check, as that download has to begin again at some point.
        if (c.resumed) {
            EXPECT_GE(progress.front(), c.partial.size()) << "the progress started over";
        }
        // Resumed or fetched again, the progress ends at the full size.
        EXPECT_EQ(progress.back(), v2.size());
    }
}

TEST_F(UpdateClientEndToEnd, CheckRemovesDownloadsOfOtherBuilds) {
    publish();
    // A download's name is a dot, the program's file name, the build, a dash, sixteen hex digits
    // and ".download".
    const std::string name = "." + current.filename().string();
    // Downloads of builds 1 and 7 for the launcher and the updater, and a signature that belongs
    // to one of them.
    const std::vector<std::string> stale = {
        name + ".1-0123456789abcdef.download", name + ".1-0123456789abcdef.download.minisig",
        "." + updater_file.filename().string() + ".7-fedcba9876543210.download"};
    // The offered build's own download stays, since a later download() may resume it. The others
    // only resemble a download's name, or not even that, and are not the client's to remove.
    const std::vector<std::string> kept = {v2_download().filename().string(),
                                           name + ".download-notours",
                                           name + ".1-0123456789abcdef.download.old", "readme.txt"};
    for (const auto& file : stale)
        write_file_bytes(current.parent_path() / file, "stale");
    for (const auto& file : kept)
        write_file_bytes(current.parent_path() / file, "kept");
    auto q = queue();
    launcher::update_client client(*q, settings());
    // check() alone does the clearing; no download is made in this test.
    ASSERT_EQ(client.check().status, check_status::OFFER);
    std::vector<std::string> expected = kept;
    // Both lists are sorted, as the order of a directory listing is not fixed.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> left = leftovers();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, expected);
}

// The manifest offers an updater other than the one beside the launcher:
// it is downloaded, verified and put in place before the hand-over, and the
// new one carries out the update.
TEST_F(UpdateClientEndToEnd, BringsTheUpdaterUpToDateFirst) {
    // The same updater with bytes of its own at the end: still a program,
    // but another file.
    const std::string new_updater = read_file_bytes(updater_file) + "\nupdater v2\n";
    // Served without a signature file; size and hash stand in the signed manifest.
    write_file_bytes(www / "updater-v2", new_updater);
    set_member(manifest, "updater",
               file_member(url("/updater-v2"), new_updater.size(), hex(hash_of(new_updater))));
    publish();
    auto q = queue();
    launcher::update_client client(*q, settings());
    const launcher::update_check check = client.check();
    ASSERT_EQ(check.status, check_status::OFFER) << check.message;
    const launcher::prepared_update update = client.download(*check.manifest);
    ASSERT_TRUE(update) << update.message;
    EXPECT_TRUE(update.updater_replaced);
    // Already in place after download(), before anything is handed over.
    EXPECT_TRUE(read_file_bytes(updater_file) == new_updater);

    // Offered again, the same updater is left alone.
    const launcher::prepared_update again = client.download(*check.manifest);
    // The updater on disk now has the announced hash, so a second download() has nothing to
    // replace.
    ASSERT_TRUE(again) << again.message;
    EXPECT_FALSE(again.updater_replaced);

    ASSERT_TRUE(client.hand_over(update, native_args({"--foo"})));
    // The run is carried out by the replaced updater, which shows that the new file really works
    // as a program.
    expect_v2_installed_and_started({"--foo"});
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpdateClientEndToEnd, AnUpdaterThatIsNoProgramLeavesTheOldOneInPlace) {
    const std::string old_updater = read_file_bytes(updater_file);
    // Size and hash are announced correctly below, so the download itself matches; only a look at
    // what the file is can refuse it.
    const std::string not_a_program = "this is no program\n";
    write_file_bytes(www / "updater-v2", not_a_program);
    set_member(manifest, "updater",
               file_member(url("/updater-v2"), not_a_program.size(), hex(hash_of(not_a_program))));
    publish();
    auto q = queue();
    launcher::update_client client(*q, settings());
    const launcher::update_check check = client.check();
    ASSERT_EQ(check.status, check_status::OFFER) << check.message;
    const launcher::prepared_update update = client.download(*check.manifest);
    // An unusable updater fails the whole update, although the launcher's own download is good.
    EXPECT_FALSE(update);
    EXPECT_NE(update.message.find("updater"), std::string::npos) << update.message;
    // The working updater must still be there, or no later update could be carried out.
    EXPECT_TRUE(read_file_bytes(updater_file) == old_updater);
    EXPECT_TRUE(read_file_bytes(current) == launcher_v1);
}

TEST_F(UpdateClientEndToEnd, WorksOverHttpsWithTheServicesOwnCa) {
    fs::create_directories(temp.path() / "certificates");
    const net::test::TestCertificates certificates =
        net::test::make_test_certificates((temp.path() / "certificates").string());
    ASSERT_TRUE(certificates.made);
    // From here url() writes https, which the members set below rely on.
    secure = true;
    // Replaces the plain server of SetUp and takes another port.
    start_server("        ssl_certificate " + certificates.server_certificate +
                 ";\n        ssl_certificate_key " + certificates.server_key + ";\n");
    // The launcher's URL from SetUp still has the old scheme and port, so it is built again before
    // publishing.
    set_member(manifest, "launcher", file_member(url("/launcher-v2"), v2.size(), hex(hash_of(v2))));
    publish();
    {
        // Server and manifest are the same for both clients; only the CA the queue trusts differs.
        // With the wrong one, check() already fails.
        auto q = queue(certificates.other_ca);
        launcher::update_client client(*q, settings());
        EXPECT_EQ(client.check().status, check_status::REFUSED) << "an unknown CA was trusted";
    }
    auto q = queue(certificates.ca);
    launcher::update_client client(*q, settings());
    // With the right CA both the manifest and the launcher have to come through over TLS.
    const launcher::update_check check = client.check();
    ASSERT_EQ(check.status, check_status::OFFER) << check.message;
    const launcher::prepared_update update = client.download(*check.manifest);
    EXPECT_TRUE(update) << update.message;
}

} // namespace
