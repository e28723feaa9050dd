// Arbitrary text as a request URL: extract_host, strip_user_info and the
// name a request is logged under. The host is what the rule of
// NetRequest.h gives, checked against std::regex for URLs short enough for
// its recursion; the logged name never keeps user information, a query or
// a fragment.
#include "net/NetRequest.h"

#include "fuzz_require.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string>

namespace {

using tarvik::fuzz::require;

// The rule as a regular expression. std::regex recurses once per character,
// so it only judges URLs far below any stack limit.
constexpr std::size_t oracle_limit = 2048;
std::string host_by_regex(const std::string& url) {
    static const std::regex rule(
        "https?://(?:[^/?#\\r\\n]*@)?([^/?#@:\\r\\n]+)(?::[^/?#@\\r\\n]*)?(?:[/?#].*)?",
        std::regex::ECMAScript);
    std::smatch match;
    return std::regex_match(url, match, rule) ? match[1].str() : "";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);

    const std::string host = tarvik::net::extract_host(url);
    if (url.size() <= oracle_limit)
        require(host == host_by_regex(url));
    if (!host.empty()) {
        require(url.find(host) != std::string::npos);
        require(host.find_first_of("/:?#@") == std::string::npos);
        require(url.compare(0, 7, "http://") == 0 || url.compare(0, 8, "https://") == 0);
    }

    const std::string stripped = tarvik::net::strip_user_info(url);
    require(stripped.size() <= url.size());
    // Stripping again changes nothing more.
    require(tarvik::net::strip_user_info(stripped) == stripped);
    // A scheme is letters, digits, "+", "-" and "." before "://", as libcurl
    // reads it; anything else leaves the authority at the start of the text.
    auto scheme_end = url.find("://");
    if (scheme_end == 0 ||
        (scheme_end != std::string::npos &&
         url.find_first_not_of(
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.") < scheme_end))
        scheme_end = std::string::npos;
    if (scheme_end == std::string::npos) {
        // Without a scheme libcurl may still read a user part
        // ("user:pw@host/x"); whatever goes, the rest keeps its order.
        std::size_t i = 0;
        for (char c : url)
            if (i < stripped.size() && stripped[i] == c)
                ++i;
        require(i == stripped.size());
    } else {
        require(stripped.compare(0, scheme_end + 3, url, 0, scheme_end + 3) == 0);
        const auto authority_end = stripped.find_first_of("/?#", scheme_end + 3);
        const auto authority = stripped.substr(
            scheme_end + 3, authority_end == std::string::npos ? std::string::npos
                                                               : authority_end - scheme_end - 3);
        require(authority.find('@') == std::string::npos);
    }

    const std::string shown = tarvik::net::log_safe_url(url);
    require(shown == stripped.substr(0, stripped.find_first_of("?#")));
    require(shown.find_first_of("?#") == std::string::npos);

    const auto request = tarvik::net::NetRequest::create(url);
    require(request->host == host);
    require(request->display_name() == shown);
    request->log_host_only = true;
    require(request->display_name() == host);
    return 0;
}
