// Redirects and TLS against a real peer: Debian's nginx on loopback, serving
// plain http and https with a certificate made for the test. 127.0.0.2 is
// "another host": the same machine under another address and name.
#include "http_test_server.h"
#include "net/NetQueue.h"
#include "net_test_support.h"
#include "nginx_peer.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace tarvik::net {
namespace {

using namespace test;

struct Peer {
    tarvik::test::ScopedTempDir folder;
    TestCertificates certificates;
    std::uint16_t http = 0;
    std::uint16_t https = 0;
    std::unique_ptr<NginxPeer> nginx;

    // https to 127.0.0.1 goes by the name localhost: when a CA file is
    // named, libcurl 7.88's Schannel matches only the DNS names of a
    // certificate, never its IP addresses.
    std::string url(bool secure, const std::string& path, const char* address = "127.0.0.1") const {
        if (secure && std::string(address) == "127.0.0.1")
            address = "localhost";
        return std::string(secure ? "https://" : "http://") + address + ":" +
               std::to_string(secure ? https : http) + path;
    }
};

std::string replaced(std::string text, const std::string& token, const std::string& value) {
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at))
        text.replace(at, token.size(), value);
    return text;
}

// {H} and {S}: the plain and the TLS port.
std::string with_ports(const std::string& text, const Peer& peer) {
    return replaced(replaced(text, "{H}", std::to_string(peer.http)), "{S}",
                    std::to_string(peer.https));
}

class NetRedirectTls : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        peer_ = new Peer;
        Peer& p = *peer_;
        p.certificates = make_test_certificates(p.folder.path().string());
        if (!p.certificates.made)
            return;
        p.http = free_port();
        p.https = free_port();
        const std::string tls = "        ssl_certificate " + p.certificates.server_certificate +
                                ";\n        ssl_certificate_key " + p.certificates.server_key +
                                ";\n";
        const std::string block = with_ports(
            "    server {\n"
            "        listen 127.0.0.1:{H};\n"
            "        listen 127.0.0.1:{S} ssl;\n" +
                tls +
                "        location = /loop { return 302 /loop; }\n"
                "        location = /to-http { return 302 http://127.0.0.1:{H}/landing; }\n"
                "        location = /near { return 307 /landing; }\n"
                "        location = /away { return 302 http://127.0.0.2:{H}/landing; }\n"
                "        location = /away-user {\n"
                "            return 307 http://user:hunter2@127.0.0.2:{H}/landing;\n"
                "        }\n"
                "        location / { return 200 \"near\"; }\n"
                "    }\n"
                "    server {\n"
                "        listen 127.0.0.2:{H};\n"
                "        listen 127.0.0.2:{S} ssl;\n" +
                tls +
                "        location / { return 200 \"other\"; }\n"
                "    }\n",
            p);
        p.nginx =
            std::make_unique<NginxPeer>(p.folder.path().string(), block,
                                        std::vector<NginxPeer::Listener>{{"127.0.0.1", p.http},
                                                                         {"127.0.0.1", p.https},
                                                                         {"127.0.0.2", p.http},
                                                                         {"127.0.0.2", p.https}});
    }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(peer_->certificates.made);
        ASSERT_TRUE(peer_->nginx && peer_->nginx->running());
        log_from = peer_->nginx->access_log().size();
    }

    std::size_t count_log(const std::string& part) const {
        return peer_->nginx->count_log(part, log_from);
    }

    // Runs the request to completion on a queue with these settings.
    static void run(const std::shared_ptr<NetRequest>& request, NetQueueSettings settings) {
        NetQueue queue(std::move(settings));
        queue.enqueue(request);
        ASSERT_TRUE(finished(request));
    }

    // Every request sent before this one is in the access log once it is:
    // nginx writes a request's line when it has answered it.
    void settle(const std::string& name) const {
        auto sentinel = NetRequest::create(peer_->url(false, "/sentinel/" + name));
        run(sentinel, {});
        ASSERT_TRUE(peer_->nginx->wait_for_log("GET /sentinel/" + name + " ", log_from));
    }

    static Peer* peer_;
    std::size_t log_from = 0; // where this test's lines begin
};

Peer* NetRedirectTls::peer_ = nullptr;

struct RedirectCase {
    const char* label;
    bool https;
    const char* path;
    NetMethod method;
    const char* header; // X-Secret value, "" for none
    const char* cookie; // value of cookie "c", "" for none
    NetResultKind kind;
    const char* message_part; // in the response's message ({H}, {S}: ports)
    const char* log_absent;   // in no access-log line
    const char* log_present;  // in one access-log line at least
    int hits_of_start;        // access-log lines of the first URL, -1: not checked
};

const RedirectCase redirect_cases[] = {
    {"LoopEndsAfterTenHops", false, "/loop", NetMethod::GET, "", "", NetResultKind::FAILED, "(10)",
     "", "", 11},
    {"HttpsNeverFollowsDownToHttp", true, "/to-http", NetMethod::GET, "", "", NetResultKind::FAILED,
     "", "GET /landing", "127.0.0.1:{S} GET /to-http", 1},
    {"PostBodyNeverGoesToAnotherHost", false, "/away-user", NetMethod::POST, "", "",
     NetResultKind::FAILED, "http://127.0.0.2:{H}/landing", "127.0.0.2", "POST /away-user", 1},
    {"CustomHeaderNeverGoesToAnotherHost", false, "/away", NetMethod::GET, "s3cret", "",
     NetResultKind::FAILED, "http://127.0.0.2:{H}/landing", "127.0.0.2", "secret=[s3cret]", 1},
    {"CookieNeverGoesToAnotherHost", false, "/away", NetMethod::GET, "", "crumb",
     NetResultKind::FAILED, "http://127.0.0.2:{H}/landing", "127.0.0.2", "cookie=[c=crumb]", 1},
    {"PlainGetFollowsToAnotherHost", false, "/away", NetMethod::GET, "", "", NetResultKind::SUCCESS,
     "", "", "127.0.0.2:{H} GET /landing", 1},
    {"PostFollowsWithinItsHost", false, "/near", NetMethod::POST, "s3cret", "crumb",
     NetResultKind::SUCCESS, "", "127.0.0.2",
     "127.0.0.1:{H} POST /landing secret=[s3cret] cookie=[c=crumb] length=[11]", 1},
    {"HttpsFollowsWithinHttps", true, "/near", NetMethod::GET, "s3cret", "", NetResultKind::SUCCESS,
     "", "127.0.0.2", "127.0.0.1:{S} GET /landing secret=[s3cret]", 1},
};

void PrintTo(const RedirectCase& c, std::ostream* out) {
    *out << c.label;
}

class Redirects : public NetRedirectTls, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(Redirects, FollowOnlyWhereNothingLeaks) {
    const RedirectCase& c = GetParam();
    const Peer& peer = *peer_;
    const std::string start = peer.url(c.https, c.path);
    auto request = NetRequest::create(start);
    request->method = c.method;
    if (c.method == NetMethod::POST)
        request->body = "secret-body"; // 11 bytes
    if (*c.header)
        request->headers["X-Secret"] = c.header;
    if (*c.cookie)
        request->cookies["c"] = c.cookie;
    auto handler = std::make_shared<RecordingHandler>();
    request->set_handler(handler);
    NetQueueSettings settings;
    settings.ca_file = peer.certificates.ca;
    ASSERT_NO_FATAL_FAILURE(run(request, settings));
    ASSERT_NO_FATAL_FAILURE(settle(c.label));

    const std::string log = peer.nginx->access_log(log_from);
    EXPECT_EQ(handler->finalized_responses.at(0).kind, c.kind)
        << handler->finalized_responses.at(0).message << "\n"
        << log;
    const std::string& message = handler->finalized_responses.at(0).message;
    EXPECT_NE(message.find(with_ports(c.message_part, peer)), std::string::npos) << message;
    EXPECT_EQ(message.find("hunter2"), std::string::npos) << message;
    EXPECT_EQ(message.find("user"), std::string::npos) << message;
    if (*c.log_absent) {
        EXPECT_EQ(count_log(with_ports(c.log_absent, peer)), 0u) << log;
    }
    if (*c.log_present) {
        EXPECT_GE(count_log(with_ports(c.log_present, peer)), 1u) << log;
    }
    if (c.hits_of_start >= 0) {
        const std::string start_line =
            with_ports(std::string("127.0.0.1:") + (c.https ? "{S} " : "{H} ") +
                           (c.method == NetMethod::POST ? "POST " : "GET ") + c.path + " ",
                       peer);
        EXPECT_EQ(count_log(start_line), static_cast<std::size_t>(c.hits_of_start)) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(Nginx, Redirects, ::testing::ValuesIn(redirect_cases),
                         [](const auto& entry) { return std::string(entry.param.label); });

struct TrustCase {
    const char* label;
    const char* ca; // "ca", "other" or "" (none)
    bool ca_file_only;
    const char* address; // of the https listener
    bool trusted;
};

const TrustCase trust_cases[] = {
    {"OwnCaInAdditionToTheSystemStore", "ca", false, "127.0.0.1", true},
    {"OwnCaInsteadOfTheSystemStore", "ca", true, "127.0.0.1", true},
    {"NoCaFileTrustsOnlyTheSystemStore", "", false, "127.0.0.1", false},
    {"UnrelatedCaInAddition", "other", false, "127.0.0.1", false},
    {"UnrelatedCaInstead", "other", true, "127.0.0.1", false},
    {"NameNotInTheCertificate", "ca", true, "127.0.0.2", false},
    {"NameNotInTheCertificateInAddition", "ca", false, "127.0.0.2", false},
};

void PrintTo(const TrustCase& c, std::ostream* out) {
    *out << c.label;
}

class Trust : public NetRedirectTls, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(Trust, PeerIsReachedOnlyWithAChainToATrustedCaAndItsOwnName) {
    const TrustCase& c = GetParam();
    if (!*c.ca && tarvik::test::running_under_wine())
        GTEST_SKIP() << "Wine's Schannel checks no certificate that libcurl leaves to the "
                        "system's own validation (no CA file named); Windows does";
    const Peer& peer = *peer_;
    auto request = NetRequest::create(peer.url(true, "/hello", c.address));
    auto handler = std::make_shared<RecordingHandler>();
    request->set_handler(handler);
    NetQueueSettings settings;
    const std::string ca = c.ca;
    settings.ca_file = ca == "ca"      ? peer.certificates.ca
                       : ca == "other" ? peer.certificates.other_ca
                                       : "";
    settings.ca_file_only = c.ca_file_only;
    ASSERT_NO_FATAL_FAILURE(run(request, settings));
    ASSERT_NO_FATAL_FAILURE(settle(c.label));

    const NetResponse& response = handler->finalized_responses.at(0);
    if (c.trusted) {
        EXPECT_EQ(response.kind, NetResultKind::SUCCESS) << response.message;
        EXPECT_EQ(handler->received, "near");
    } else {
        EXPECT_EQ(response.kind, NetResultKind::FAILED);
        EXPECT_EQ(response.status, 0) << "no HTTP exchange after a refused handshake";
        EXPECT_EQ(handler->received, "");
        EXPECT_EQ(
            count_log(std::string(c.address) + ":" + std::to_string(peer.https) + " GET /hello"),
            0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Nginx, Trust, ::testing::ValuesIn(trust_cases),
                         [](const auto& entry) { return std::string(entry.param.label); });

// A peer that accepts the connection and never says a word of TLS: the
// connect limit ends the transfer, and the queue stops at once after it.
TEST(NetConnectTimeout, HandshakeThatNeverComesEndsAtTheConnectLimit) {
    tarvik::test::HttpTestServer silent; // waits for an HTTP head that never comes
    const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/";
    auto request = NetRequest::create(url);
    auto handler = std::make_shared<RecordingHandler>();
    request->set_handler(handler);
    NetQueueSettings settings;
    // Long enough that a loaded machine still connects over TCP before it
    // ends, so what runs out is the wait for the handshake.
    settings.connect_timeout = std::chrono::milliseconds(1000);
    NetQueue queue(settings);
    queue.enqueue(request);
    ASSERT_TRUE(finished(request));
    queue.stop();
    EXPECT_TRUE(silent.wait_for_connections(1));
    EXPECT_EQ(silent.connection_count(), 1u);
    EXPECT_EQ(handler->finalized_responses.at(0).kind, NetResultKind::TIMED_OUT)
        << handler->finalized_responses.at(0).message;
    EXPECT_EQ(handler->finalized_responses.at(0).status, 0);
}

} // namespace
} // namespace tarvik::net
