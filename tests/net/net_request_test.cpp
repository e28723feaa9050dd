// Requests on their own: the host rule, how requests are named in log lines,
// the response reset and the completion future.
#include "net/NetRequest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

namespace tarvik::net {
namespace {

struct HostCase {
    const char* url;
    const char* host;
};

TEST(ExtractHost, FollowsTheHostRule) {
    const HostCase cases[] = {
        {"http://example.com", "example.com"},
        {"https://example.com/path/x?y=1", "example.com"},
        {"https://example.com:8443/path", "example.com"},
        {"http://127.0.0.1:5000/", "127.0.0.1"},
        {"https://token@sentry.example.org/api/1/store/", "sentry.example.org"},
        // User information is never taken for the host, password or not.
        {"https://alice:pw@host.example/x", "host.example"},
        {"https://alice:pw@host.example:8443/x", "host.example"},
        {"http://a@b:c@host.example/", "host.example"},
        {"http://@host.example/", "host.example"},
        {"http://a@b@host.example/", "host.example"},
        {"http://user@", ""}, // nothing left for a host after the "@"
        // The authority ends at a query or fragment, which may hold an "@".
        {"https://host.example?next=a@evil.example", "host.example"},
        {"https://host.example#a@evil.example", "host.example"},
        {"http://host.example/x\r\n", ""},
        {"HTTPS://example.com/", ""},
        {"ftp://example.com/", ""},
        {"https://", ""},
        {"https:///path", ""},
        {"example.com/path", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extract_host(c.url), c.host) << c.url;
}

// The rule is matched by hand; std::regex, which the rule is written for,
// decides every short URL over the characters that matter to it.
TEST(ExtractHost, AgreesWithTheRegularExpressionOnEveryShortUrl) {
    const std::regex rule(
        "https?://(?:[^/?#\r\n]*@)?([^/?#@:\r\n]+)(?::[^/?#@\r\n]*)?(?:[/?#].*)?");
    const std::string alphabet("a@:/?#\nH", 8);
    const char* const prefixes[] = {"http://",   "https://", "HTTP://", "http:/",
                                    "httpss://", "xhttp://", "",        "h"};
    for (const std::string prefix : prefixes) {
        std::size_t combinations = 1;
        for (std::size_t length = 0; length <= 5; ++length, combinations *= alphabet.size()) {
            for (std::size_t code = 0; code < combinations; ++code) {
                std::string url = prefix;
                for (std::size_t i = 0, rest = code; i < length; ++i, rest /= alphabet.size())
                    url += alphabet[rest % alphabet.size()];
                std::smatch match;
                const std::string expected =
                    std::regex_match(url, match, rule) ? match[1].str() : std::string();
                ASSERT_EQ(extract_host(url), expected) << ::testing::PrintToString(url);
            }
        }
    }
}

TEST(ExtractHost, CopesWithAVeryLongUrl) {
    const std::string url = "https://long.example/" + std::string(1 << 20, 'p');
    EXPECT_EQ(extract_host(url), "long.example");
    EXPECT_EQ(extract_host("https://" + std::string(1 << 20, 'h')), std::string(1 << 20, 'h'));
}

TEST(ExtractHost, IsComputedAtCreation) {
    const auto request = NetRequest::create("https://api.example.net:444/v1");
    EXPECT_EQ(request->url, "https://api.example.net:444/v1");
    EXPECT_EQ(request->host, "api.example.net");
}

TEST(DisplayName, NeverCarriesUserInformationQueryOrFragment) {
    const HostCase cases[] = {
        {"https://example.com/a?b=c", "https://example.com/a"},
        {"https://example.com/a/b?session=s3cr3t#top", "https://example.com/a/b"},
        {"https://example.com:8443/a#frag", "https://example.com:8443/a"},
        {"https://example.com?x", "https://example.com"},
        {"https://alice:pw@example.com/p?q=a@b", "https://example.com/p"},
        {"https://user:secret@host.example/x", "https://host.example/x"},
        {"https://token@host.example", "https://host.example"},
        {"http://a:b@c@host.example:81/p@q", "http://host.example:81/p@q"},
        {"http://host.example/path@not-user-info", "http://host.example/path@not-user-info"},
        {"http://host.example?x=a@b", "http://host.example"},
        // libcurl reads these as http URLs with user information as well.
        {"user:secret@host.example/x", "host.example/x"},
        {"token@host.example", "host.example"},
        {"http:/user:secret@host.example/x", "http:/host.example/x"},
        {"https:///user:secret@host.example", "https:///host.example"},
        {"HTTPS://user:secret@host.example/", "HTTPS://host.example/"},
        // Backslashes are no slashes: libcurl takes "http" for the user name.
        {"http:\\\\user:secret@host.example/x", "host.example/x"},
        // What one round leaves can carry a user part of its own.
        {"http://a@/b@host.example/x", "http:///host.example/x"},
        {"u@http://a:b@host.example/x", "http://host.example/x"},
        {"not a url", "not a url"},
        {"http://", "http://"},
        {"", ""},
    };
    for (const auto& c : cases) {
        const auto request = NetRequest::create(c.url);
        EXPECT_EQ(request->display_name(), c.host) << c.url;
    }
}

TEST(DisplayName, HostOnlyWhenAsked) {
    const auto request = NetRequest::create("https://user@secret.example.com/path?token=1");
    request->log_host_only = true;
    EXPECT_EQ(request->display_name(), "secret.example.com");
}

TEST(NetRequest, StartsWithTheDocumentedDefaults) {
    const auto request = NetRequest::create("http://h/");
    EXPECT_EQ(request->method, NetMethod::GET);
    EXPECT_EQ(request->abort_requested.load(), 0);
    EXPECT_EQ(request->timeout_ms, 0);
    EXPECT_EQ(request->resume_from, 0);
    EXPECT_FALSE(request->log_host_only);
    EXPECT_FALSE(request->get_handler());
    EXPECT_EQ(request->response.kind, NetResultKind::NONE);
    EXPECT_EQ(request->response.status, -100);
    EXPECT_TRUE(request->response.message.empty());
    EXPECT_TRUE(request->response.headers.empty());
    EXPECT_EQ(request->completion_future().wait_for(std::chrono::seconds(0)),
              std::future_status::timeout);
}

TEST(NetRequest, SetContentTypeAndHandler) {
    struct Handler : NetHandler {
        NetFinalizeResult finalize(NetRequest*) override { return NetFinalizeResult::DONE; }
    };
    const auto request = NetRequest::create("http://h/");
    request->set_content_type("application/json");
    request->set_content_type("text/plain");
    EXPECT_EQ(request->headers.at("Content-Type"), "text/plain");

    auto first = std::make_shared<Handler>();
    std::weak_ptr<Handler> watch = first;
    request->set_handler(first);
    first.reset();
    EXPECT_FALSE(watch.expired());
    request->set_handler(std::make_shared<Handler>());
    EXPECT_TRUE(watch.expired()) << "the previous handler is released";
}

TEST(NetResponse, ResetRestoresTheInitialState) {
    NetResponse response;
    response.kind = NetResultKind::FAILED;
    response.status = 503;
    response.message = "x";
    response.headers["A"] = " b\r\n";
    response.reset();
    EXPECT_EQ(response.kind, NetResultKind::NONE);
    EXPECT_EQ(response.status, -100);
    EXPECT_TRUE(response.message.empty());
    EXPECT_TRUE(response.headers.empty());
}

TEST(NetResponse, FindsHeadersWhateverTheirLetterCase) {
    NetResponse response;
    response.headers["Retry-After"] = " 10\r\n";
    response.headers["x-sentry-rate-limits"] = " 60::org\r\n";
    struct Case {
        const char* name;
        const char* value; // nullptr: not found
    };
    const Case cases[] = {
        {"Retry-After", " 10\r\n"},
        {"retry-after", " 10\r\n"},
        {"RETRY-AFTER", " 10\r\n"},
        {"X-Sentry-Rate-Limits", " 60::org\r\n"},
        {"Retry-Afte", nullptr},
        {"Retry-After2", nullptr},
        {"", nullptr},
        {"retry_after", nullptr},
    };
    for (const Case& c : cases) {
        const std::string* found = response.find_header(c.name);
        if (!c.value) {
            EXPECT_EQ(found, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(found, nullptr) << c.name;
        EXPECT_EQ(*found, c.value) << c.name;
    }
}

} // namespace
} // namespace tarvik::net
