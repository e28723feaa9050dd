// The update client's transfers against Debian's nginx on 127.0.0.1: the
// release file streamed to disk, resumed, started over, refused and
// interrupted, and small documents fetched into memory. nginx writes one
// line per request to its own log (the URI, the Range asked for, the
// status and the body bytes it sent), so each test sees what went over the
// wire, not only what the client made of it.
#include "release_download.h"

#include "http_test_server.h"
#include "minisign/blake2b.h"
#include "net_test_support.h"
#include "nginx_peer.h"
#include "served_path.h"
#include "test_platform.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarvik;
using launcher::blake2b_digest;
using launcher::release_transfer;
using launcher::transfer_result;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

blake2b_digest hash_of(const std::string& bytes) {
    return minisign::blake2b::hash512(bytes.data(), bytes.size());
}

std::string hex_start(const blake2b_digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 15]);
    }
    return text;
}

std::string replaced(std::string text, const std::string& token, const std::string& value) {
    for (auto at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

// Every {TOKEN} of `text` replaced by its value.
std::string filled(std::string text,
                   const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [token, value] : values)
        text = replaced(std::move(text), token, value);
    return text;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every progress call, in order.
class ProgressRecord {
public:
    launcher::progress_function function() {
        return [this](std::uint64_t received, std::uint64_t total) {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_.emplace_back(received, total);
        };
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls_;
};

// Whole-file numbers that never go back, the announced size as total
// throughout, and a last call that says the file is complete.
void expect_progress_of_a_complete_file(const ProgressRecord& record, std::uint64_t size) {
    const auto calls = record.calls();
    ASSERT_FALSE(calls.empty());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        EXPECT_EQ(calls[i].second, size);
        EXPECT_LE(calls[i].first, size);
        if (i > 0) {
            EXPECT_GE(calls[i].first, calls[i - 1].first);
        }
    }
    EXPECT_EQ(calls.back().first, size);
}

// Lines of nginx's log for this suite: "URI range=[...] status=N sent=N
// encoding=[...]", where nginx writes "-" for a header that was not sent.
constexpr const char* log_format =
    "    log_format transfers '$uri range=[$http_range] status=$status "
    "sent=$body_bytes_sent encoding=[$http_accept_encoding]';\n";

struct Peer {
    tarvik::test::ScopedTempDir folder;
    fs::path www;
    net::test::TestCertificates certificates;
    std::uint16_t http = 0;
    std::uint16_t https = 0;
    std::unique_ptr<net::test::NginxPeer> nginx;

    fs::path log_file() const { return folder.path() / "nginx" / "transfers.log"; }
};

class ReleaseDownload : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peer_ = new Peer;
        Peer& p = *peer_;
        p.www = p.folder.path() / "www";
        fs::create_directories(p.www);
        fs::create_directories(p.folder.path() / "nginx");
        p.certificates = net::test::make_test_certificates(p.folder.path().string());
        if (!p.certificates.made)
            return;
        p.http = net::test::free_port();
        p.https = net::test::free_port();
        // /files/ serves www as it is; /no-ranges/ the same without ranges
        // (a server that always sends the whole file); /slow/ at a limited
        // rate; /moved/ redirects to /files/.
        const std::string block =
            filled(std::string(log_format) + "    server {\n"
                                             "        listen 127.0.0.1:{H};\n"
                                             "        listen 127.0.0.1:{S} ssl;\n"
                                             "        ssl_certificate {CERT};\n"
                                             "        ssl_certificate_key {KEY};\n"
                                             "        access_log {LOG} transfers;\n"
                                             "        location /files/ { alias {WWW}/; }\n"
                                             "        location /no-ranges/ {\n"
                                             "            alias {WWW}/;\n"
                                             "            max_ranges 0;\n"
                                             "        }\n"
                                             "        location /slow/ {\n"
                                             "            alias {WWW}/;\n"
                                             "            limit_rate 1m;\n"
                                             "            sendfile_max_chunk 64k;\n"
                                             "        }\n"
                                             "        location ~ ^/moved/(.*)$ {\n"
                                             "            return 302 /files/$1;\n"
                                             "        }\n"
                                             "    }\n",
                   {{"{H}", std::to_string(p.http)},
                    {"{S}", std::to_string(p.https)},
                    {"{CERT}", p.certificates.server_certificate},
                    {"{KEY}", p.certificates.server_key},
                    {"{LOG}", served_path(p.log_file())},
                    {"{WWW}", served_path(p.www)}});
        p.nginx = std::make_unique<net::test::NginxPeer>(
            (p.folder.path() / "nginx").string(), block,
            std::vector<net::test::NginxPeer::Listener>{{"127.0.0.1", p.http},
                                                        {"127.0.0.1", p.https}});
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(peer_->certificates.made);
        ASSERT_TRUE(peer_->nginx && peer_->nginx->running());
        log_from = read_file_bytes(peer_->log_file()).size();
        net::NetQueueSettings settings;
        settings.ca_file = peer_->certificates.ca;
        queue = std::make_unique<net::NetQueue>(settings);
        name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : name)
            if (c == '/')
                c = '-';
    }

    // https goes by the name localhost: with a CA file, Schannel matches
    // only the DNS names of a certificate.
    static std::string url(const std::string& path, bool secure = false) {
        return std::string(secure ? "https://localhost:" : "http://127.0.0.1:") +
               std::to_string(secure ? peer_->https : peer_->http) + path;
    }

    // Serves `bytes` as this test's file; its path under /files/ and the
    // other locations is "/" + name.
    std::string serve(const std::string& bytes, const std::string& suffix = "") const {
        write_file_bytes(peer_->www / (name + suffix), bytes);
        return "/" + name + suffix;
    }

    fs::path download_path() const { return temp.path() / ("." + name + ".download"); }

    transfer_result download(const std::string& from, std::uint64_t size,
                             const blake2b_digest& digest, ProgressRecord* progress = nullptr) {
        release_transfer t;
        t.url = from;
        t.file = download_path().native();
        t.size = size;
        t.blake2b = digest;
        if (progress)
            t.progress = progress->function();
        return launcher::download_release_file(*queue, t);
    }

    // This test's lines of nginx's log naming `part`, once there are at
    // least `count` (nginx writes a line once it is done with a request,
    // which may be a moment after the client is).
    std::vector<std::string> log_lines(const std::string& part, std::size_t count) const {
        const auto give_up = std::chrono::steady_clock::now() + net::test::patience;
        for (;;) {
            std::vector<std::string> lines;
            const std::string log = read_file_bytes(peer_->log_file());
            std::stringstream text(log_from < log.size() ? log.substr(log_from) : "");
            std::string line;
            while (std::getline(text, line))
                if (contains(line, part))
                    lines.push_back(line);
            if (lines.size() >= count || std::chrono::steady_clock::now() > give_up)
                return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // This test's lines naming `part` once every request made so far has
    // its line: a last request on a connection of its own is answered (and
    // logged) after every earlier one that ended properly.
    std::vector<std::string> settled_log_lines(const std::string& part) const {
        const std::string sentinel = "/sentinel-" + name;
        net::NetQueue own;
        launcher::fetch_document(own, url(sentinel), 100);
        log_lines(sentinel, 1);
        return log_lines(part, 0);
    }

    static Peer* peer_;
    tarvik::test::ScopedTempDir temp;
    std::unique_ptr<net::NetQueue> queue;
    std::size_t log_from = 0;
    std::string name;
};

Peer* ReleaseDownload::peer_ = nullptr;

TEST_F(ReleaseDownload, FetchesTheWholeFileAsSent) {
    const std::string bytes = net::test::patterned(3 * 1024 * 1024 + 17);
    const std::string path = serve(bytes);
    ProgressRecord progress;
    const transfer_result result =
        download(url("/files" + path), bytes.size(), hash_of(bytes), &progress);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.resumed_from, 0u);
    EXPECT_TRUE(read_file_bytes(download_path()) == bytes);
    expect_progress_of_a_complete_file(progress, bytes.size());
    // One request, for the whole file, asking for no encoding: the bytes
    // hashed are the bytes sent.
    const auto lines = log_lines(path, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "range=[-] status=200 sent=" + std::to_string(bytes.size()) +
                                       " encoding=[-]"))
        << lines[0];
    if (!updater::test::user_id().empty()) { // POSIX: made executable, nothing beyond 0755
        const auto perms = fs::status(download_path()).permissions();
        EXPECT_NE(perms & fs::perms::owner_exec, fs::perms::none);
        EXPECT_EQ(perms & ~(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec),
                  fs::perms::none);
    }
}

// What is already at the download's name decides what is asked for.
struct PresentCase {
    const char* name;
    const char* location;         // "/files", or "/no-ranges" for a server without ranges
    std::size_t present;          // bytes at the name before the call
    bool present_bytes_are_wrong; // those bytes are not the file's
    std::uint64_t resumed_from;   // expected
    // The log's lines for the file, in any order: nginx writes the line of
    // a request the client gave up on once it notices. {L}: the bytes
    // present, {REST}: the bytes missing, {SIZE}: the file's.
    std::vector<const char*> asks;
};

void PrintTo(const PresentCase& c, std::ostream* os) {
    *os << c.name;
}

class WithAFilePresent : public ReleaseDownload,
                         public ::testing::WithParamInterface<PresentCase> {};

constexpr std::size_t present_size = 2 * 1024 * 1024 + 5;

const PresentCase present_cases[] = {
    // Only the rest goes over the wire, and the progress starts where the
    // file stood.
    {"PartialResumes",
     "/files",
     present_size / 3,
     false,
     present_size / 3,
     {"range=[bytes={L}-] status=206 sent={REST}"}},
    // The server sends the whole file instead of the rest: started over,
    // once.
    {"PartialWhereRangesAreIgnored",
     "/no-ranges",
     present_size / 3,
     false,
     0,
     {"range=[bytes={L}-] status=200", "range=[-] status=200 sent={SIZE}"}},
    {"LongerThanAnnounced",
     "/files",
     present_size + 10,
     false,
     0,
     {"range=[-] status=200 sent={SIZE}"}},
    {"CompleteAndRight", "/files", present_size, false, present_size, {}},
    {"CompleteInSizeOnly", "/files", present_size, true, 0, {"range=[-] status=200 sent={SIZE}"}},
};

TEST_P(WithAFilePresent, AsksOnlyForWhatIsMissing) {
    const PresentCase& c = GetParam();
    const std::string bytes = net::test::patterned(present_size);
    const std::string path = serve(bytes);
    std::string there = c.present <= bytes.size()
                            ? bytes.substr(0, c.present)
                            : bytes + std::string(c.present - bytes.size(), 'x');
    if (c.present_bytes_are_wrong)
        there[there.size() / 2] ^= 0x40;
    write_file_bytes(download_path(), there);
    ProgressRecord progress;
    const transfer_result result =
        download(url(c.location + path), bytes.size(), hash_of(bytes), &progress);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.resumed_from, c.resumed_from);
    EXPECT_TRUE(read_file_bytes(download_path()) == bytes);
    expect_progress_of_a_complete_file(progress, bytes.size());
    if (c.resumed_from > 0) {
        EXPECT_EQ(progress.calls().front().first, c.resumed_from) << "progress did not start there";
    }
    const auto lines = c.asks.empty() ? settled_log_lines(path) : log_lines(path, c.asks.size());
    ASSERT_EQ(lines.size(), c.asks.size());
    for (const char* ask : c.asks) {
        const std::string part = filled(ask, {{"{L}", std::to_string(c.present)},
                                              {"{REST}", std::to_string(bytes.size() - c.present)},
                                              {"{SIZE}", std::to_string(bytes.size())}});
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) { return contains(line, part); }),
                  1)
            << part;
    }
}

INSTANTIATE_TEST_SUITE_P(Present, WithAFilePresent, ::testing::ValuesIn(present_cases),
                         [](const auto& c) { return std::string(c.param.name); });

// A server that answers a range with another range: libcurl would refuse it
// itself; the download starts over instead and still ends right.
TEST_F(ReleaseDownload, ARangeThatStartsElsewhereStartsOver) {
    const std::string bytes = net::test::patterned(300 * 1024 + 3);
    tarvik::test::HttpTestServer server;
    server.set_fallback([&](const tarvik::test::HttpRequestRecord& request) {
        if (!request.has_header("Range"))
            return net::test::reply(200, bytes);
        return net::test::reply(206, bytes.substr(5),
                                {{"Content-Range", "bytes 5-" + std::to_string(bytes.size() - 1) +
                                                       "/" + std::to_string(bytes.size())}});
    });
    write_file_bytes(download_path(), bytes.substr(0, 1000));
    const transfer_result result = download(server.url("/file"), bytes.size(), hash_of(bytes));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.resumed_from, 0u);
    EXPECT_TRUE(read_file_bytes(download_path()) == bytes);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Range"), "bytes=1000-");
    EXPECT_FALSE(seen[1].has_header("Range"));
}

// Bytes that are not the announced file never stay as a complete file; a
// transfer that only fell short keeps what it has for the next call.
TEST_F(ReleaseDownload, RefusesWhatIsNotTheAnnouncedFile) {
    const std::string bytes = net::test::patterned(512 * 1024 + 9);
    struct Case {
        const char* label;
        std::uint64_t announced_size;
        blake2b_digest announced_hash;
        std::string present; // at the name before the call
        const char* in_message;
        bool removed;
        std::size_t kept; // bytes left when not removed
    };
    const blake2b_digest right = hash_of(bytes);
    const Case cases[] = {
        {"server's file longer", bytes.size() - 100, right, "",
         "sent more than the 524197 bytes announced", true, 0},
        {"server's file shorter", bytes.size() + 100, right, "",
         "ended after 524297 of the 524397 bytes announced", false, bytes.size()},
        {"other bytes", bytes.size(), hash_of(bytes + "x"), "", "has BLAKE2b-512", true, 0},
        // Fetched whole once more after the resumed whole proved wrong, and
        // wrong again.
        {"resumed onto other bytes, then other bytes", bytes.size(), hash_of(bytes + "x"),
         std::string(1000, 'x'), "has BLAKE2b-512", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(download_path());
        if (!c.present.empty())
            write_file_bytes(download_path(), c.present);
        const std::string path = serve(bytes);
        const transfer_result result =
            download(url("/files" + path + "?token=s3cret"), c.announced_size, c.announced_hash);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(contains(result.message, c.in_message)) << result.message;
        EXPECT_TRUE(contains(result.message, url("/files" + path))) << result.message;
        EXPECT_FALSE(contains(result.message, "s3cret")) << result.message;
        if (c.removed) {
            EXPECT_FALSE(fs::exists(download_path())) << "kept bytes that are not the file";
        } else {
            EXPECT_EQ(fs::file_size(download_path()), c.kept);
        }
        if (std::string(c.in_message) == "has BLAKE2b-512") {
            // Both hashes, so that the two sides can be told apart.
            const std::string& got = bytes;
            EXPECT_TRUE(contains(result.message, hex_start(hash_of(got)))) << result.message;
            EXPECT_TRUE(contains(result.message, hex_start(c.announced_hash))) << result.message;
        }
    }
}

// A partial file that is not the start of the announced file shows only
// once the whole is there: the file is then fetched whole once more.
TEST_F(ReleaseDownload, AResumedFileThatProvesWrongIsFetchedWholeOnce) {
    const std::string bytes = net::test::patterned(512 * 1024 + 9);
    write_file_bytes(download_path(), std::string(1000, 'x'));
    const std::string path = serve(bytes);
    const transfer_result result = download(url("/files" + path), bytes.size(), hash_of(bytes));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.resumed_from, 0u);
    EXPECT_TRUE(read_file_bytes(download_path()) == bytes);
}

// A status other than 200 or 206 fails before a byte is written: the part
// already there stays as it was, for a later call.
TEST_F(ReleaseDownload, AnErrorStatusLeavesThePartAlreadyThere) {
    const std::string part = net::test::patterned(4000);
    write_file_bytes(download_path(), part);
    const std::string path = "/files/" + name + "-missing";
    const transfer_result result =
        download("http://user:hunter2@127.0.0.1:" + std::to_string(peer_->http) + path + "#x",
                 10000, hash_of(part));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(contains(result.message, "answered 404")) << result.message;
    EXPECT_TRUE(contains(result.message, url(path))) << result.message;
    EXPECT_FALSE(contains(result.message, "hunter2")) << result.message;
    EXPECT_FALSE(contains(result.message, "user:")) << result.message;
    EXPECT_TRUE(read_file_bytes(download_path()) == part);
    const auto lines = log_lines(path, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(contains(lines[0], "range=[bytes=4000-] status=404")) << lines[0];
}

TEST_F(ReleaseDownload, FollowsARedirectToTheFile) {
    const std::string bytes = net::test::patterned(700 * 1024 + 1);
    const std::string path = serve(bytes);
    ASSERT_TRUE(download(url("/moved" + path), bytes.size(), hash_of(bytes)).ok);
    EXPECT_TRUE(read_file_bytes(download_path()) == bytes);

    // Resumed through the redirect: the range goes along to the file.
    write_file_bytes(download_path(), bytes.substr(0, 1234));
    const transfer_result resumed = download(url("/moved" + path), bytes.size(), hash_of(bytes));
    ASSERT_TRUE(resumed.ok) << resumed.message;
    EXPECT_EQ(resumed.resumed_from, 1234u);
    EXPECT_TRUE(read_file_bytes(download_path()) == bytes);
    const auto lines = log_lines("/files" + path, 2);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(contains(lines[1], "range=[bytes=1234-] status=206")) << lines[1];
}

TEST_F(ReleaseDownload, HttpsTrustsTheServicesOwnCaOnly) {
    const std::string bytes = net::test::patterned(100 * 1024 + 7);
    const std::string path = serve(bytes);
    {
        net::NetQueueSettings settings;
        settings.ca_file = peer_->certificates.other_ca;
        settings.ca_file_only = true;
        net::NetQueue unknown(settings);
        release_transfer t;
        t.url = url("/files" + path, true);
        t.file = download_path().native();
        t.size = bytes.size();
        t.blake2b = hash_of(bytes);
        const transfer_result refused = launcher::download_release_file(unknown, t);
        EXPECT_FALSE(refused.ok);
        EXPECT_TRUE(contains(refused.message, t.url)) << refused.message;
        EXPECT_EQ(fs::file_size(download_path()), 0u);
        const launcher::fetched_document document =
            launcher::fetch_document(unknown, url("/files" + path, true), 1 << 20);
        EXPECT_FALSE(document.ok);
        EXPECT_EQ(document.status, 0);
    }
    const transfer_result result =
        download(url("/files" + path, true), bytes.size(), hash_of(bytes));
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(read_file_bytes(download_path()) == bytes);
}

// The progress is reported at most every 100 ms however small libcurl's
// chunks are (16 KiB at most): a file of a thousand chunks that arrives in
// a moment gets a handful of calls, not one a chunk.
TEST_F(ReleaseDownload, ProgressIsThrottled) {
    const std::string bytes = net::test::patterned(16 * 1024 * 1024);
    const std::string path = serve(bytes);
    ProgressRecord progress;
    const transfer_result result =
        download(url("/files" + path), bytes.size(), hash_of(bytes), &progress);
    ASSERT_TRUE(result.ok) << result.message;
    expect_progress_of_a_complete_file(progress, bytes.size());
    const std::size_t chunks = bytes.size() / (16 * 1024);
    EXPECT_LT(progress.calls().size() * 10, chunks) << progress.calls().size() << " calls";
}

// A name that is not a plain file of this user is neither followed nor
// written through, and nothing is fetched for it.
TEST_F(ReleaseDownload, RefusesANameThatIsNoPlainFile) {
    const std::string bytes = net::test::patterned(1000);
    const std::string path = serve(bytes);
    struct Case {
        const char* label;
        std::function<std::string(const fs::path& at, const fs::path& victim)> make;
    };
    const Case cases[] = {
        {"symbolic link",
         [](const fs::path& at, const fs::path& victim) {
             const std::string why_not = updater::test::make_symbolic_link(victim, at);
             if (!why_not.empty())
                 return "cannot make a link: " + why_not;
             return std::string(updater::test::is_link_itself(at)
                                    ? ""
                                    : "the link does not show as a link to Win32 calls here");
         }},
        {"folder",
         [](const fs::path& at, const fs::path&) {
             fs::create_directory(at);
             return std::string();
         }},
        {"FIFO",
         [](const fs::path& at, const fs::path&) {
             return std::string(updater::test::make_fifo(at) ? "" : "no FIFOs on this platform");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        tarvik::test::ScopedTempDir folder;
        const fs::path at = folder.path() / "release.download";
        const fs::path victim = folder.path() / "victim";
        write_file_bytes(victim, "precious");
        const std::string why_not = c.make(at, victim);
        if (!why_not.empty()) {
            std::cout << "[ SKIPPED  ] " << c.label << ": " << why_not << "\n";
            continue;
        }
        const auto type_before = fs::symlink_status(at).type();
        release_transfer t;
        t.url = url("/files" + path);
        t.file = at.native();
        t.size = bytes.size();
        t.blake2b = hash_of(bytes);
        const transfer_result result = launcher::download_release_file(*queue, t);
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(contains(result.message, "release.download")) << result.message;
        EXPECT_EQ(read_file_bytes(victim), "precious");
        EXPECT_EQ(fs::symlink_status(at).type(), type_before);
    }
    EXPECT_TRUE(settled_log_lines(path).empty()) << "fetched for a name it refused";
}

TEST_F(ReleaseDownload, FetchesDocumentsWithinTheirLimit) {
    const std::string small = "{\"build\": 2}\n";
    const std::string big = net::test::patterned(8 * 1024 * 1024);
    const std::string small_path = serve(small, "-small");
    const std::string big_path = serve(big, "-big");
    struct Case {
        const char* label;
        std::string url;
        std::size_t max_bytes;
        bool ok;
        std::int32_t status;
        const char* in_message;
    };
    const Case cases[] = {
        {"within", url("/files" + small_path), 1000, true, 200, ""},
        {"exactly the limit", url("/files" + small_path), small.size(), true, 200, ""},
        {"one byte over", url("/files" + small_path), small.size() - 1, false, 200,
         "longer than the 12 bytes allowed"},
        {"not there", url("/files/" + name + "-none?key=s3cret"), 1000, false, 404, "answered 404"},
        {"no server", "http://127.0.0.1:" + std::to_string(net::test::free_port()) + "/x", 1000,
         false, 0, "could not be fetched"},
        {"https", url("/files" + small_path, true), 1000, true, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const launcher::fetched_document document =
            launcher::fetch_document(*queue, c.url, c.max_bytes);
        EXPECT_EQ(document.ok, c.ok) << document.message;
        EXPECT_EQ(document.status, c.status);
        if (c.ok) {
            EXPECT_EQ(document.body, small);
        } else {
            EXPECT_TRUE(contains(document.message, c.in_message)) << document.message;
            EXPECT_TRUE(contains(document.message, c.url.substr(0, c.url.find('?'))))
                << document.message;
            EXPECT_FALSE(contains(document.message, "s3cret")) << document.message;
        }
    }
    // The transfer stops as soon as the body is over the limit: of a
    // document sent at 1 MB/s, nginx got rid of a small part only.
    const launcher::fetched_document cut =
        launcher::fetch_document(*queue, url("/slow" + big_path), 1000);
    EXPECT_FALSE(cut.ok);
    const auto lines = log_lines("/slow" + big_path, 1);
    ASSERT_EQ(lines.size(), 1u);
    const auto sent = std::stoull(lines[0].substr(lines[0].find("sent=") + 5));
    EXPECT_LT(sent, big.size() / 2) << lines[0];
}

// nginx killed at random moments while it serves a file at a limited rate,
// and started again: each download resumes what the last one left, and
// ends with exactly the file. Between the attempts the file is always a
// start of the real one, so no attempt can leave a complete-looking file
// with wrong bytes. The seed is printed; TARVIK_TEST_SEED repeats a run.
TEST(ReleaseDownloadInterrupted, ResumesToExactlyTheFile) {
    tarvik::test::ScopedTempDir temp;
    const fs::path www = temp.path() / "www";
    fs::create_directories(www);
    fs::create_directories(temp.path() / "nginx");
    const std::string bytes = net::test::patterned(400 * 1024 + 11);
    write_file_bytes(www / "release", bytes);
    const blake2b_digest digest = hash_of(bytes);
    const std::uint16_t port = net::test::free_port();
    // 16 KiB every 4 ms, about 100 ms for the whole file; the kills fall
    // within that. (Without the chunk limit nginx sends as much as the
    // socket takes at once, and only then waits.)
    const std::string block = "    server {\n        listen 127.0.0.1:" + std::to_string(port) +
                              ";\n        limit_rate 4m;\n        sendfile_max_chunk 16k;\n"
                              "        root " +
                              served_path(www) + ";\n    }\n";
    const auto start_server = [&] {
        return std::make_unique<net::test::NginxPeer>(
            (temp.path() / "nginx").string(), block,
            std::vector<net::test::NginxPeer::Listener>{{"127.0.0.1", port}});
    };
    const char* seed_text = std::getenv("TARVIK_TEST_SEED");
    const unsigned seed = seed_text ? static_cast<unsigned>(std::strtoul(seed_text, nullptr, 10))
                                    : std::random_device{}();
    std::cout << "seed " << seed << " (TARVIK_TEST_SEED=" << seed << " repeats this run)\n";
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // 2 s here, 4.5 s under Wine (where each start and stop of nginx goes
    // through a shell started from the Windows side), on an idle machine.
    const int runs = 20;
    net::NetQueue queue;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const fs::path file = temp.path() / ("release-" + std::to_string(run) + ".download");
        release_transfer t;
        t.url = "http://127.0.0.1:" + std::to_string(port) + "/release";
        t.file = file.native();
        t.size = bytes.size();
        t.blake2b = digest;
        int interruptions = 1 + static_cast<int>(random() % 2);
        for (int attempt = 0;; ++attempt) {
            ASSERT_LT(attempt, 20) << "no attempt completed the file";
            auto nginx = start_server();
            ASSERT_TRUE(nginx->running());
            auto done = std::async(std::launch::async,
                                   [&] { return launcher::download_release_file(queue, t); });
            if (interruptions > 0) {
                --interruptions;
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 110));
                nginx.reset(); // SIGTERM: nginx drops every connection at once
            }
            ASSERT_EQ(done.wait_for(net::test::patience), std::future_status::ready);
            const transfer_result result = done.get();
            const std::string there = read_file_bytes(file);
            if (result.ok) {
                EXPECT_TRUE(there == bytes) << "a complete file with other bytes";
                break;
            }
            ASSERT_TRUE(nginx == nullptr) << "failed without an interruption: " << result.message;
            ASSERT_LE(there.size(), bytes.size());
            ASSERT_TRUE(there == bytes.substr(0, there.size()))
                << "kept bytes that are not the start of the file (" << there.size() << " bytes)";
        }
    }
}

} // namespace
