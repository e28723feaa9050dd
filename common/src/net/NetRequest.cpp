#include "net/NetRequest.h"

#include <algorithm>
#include <utility>

namespace tarvik::net {

void NetResponse::reset() {
    kind = NetResultKind::NONE;
    status = -100;
    message.clear();
    headers.clear();
}

// The rule "https?://([^/:]+@)?([^/:]+).*" (ECMAScript, whole URL) matched
// by hand: std::regex recurses once per character, so a long URL would
// overflow the stack. After the scheme, the run of characters up to the
// first "/" or ":" holds both groups; the user information ends at the last
// "@" that leaves the host at least one character; "." of the tail does not
// match CR or LF, so those must lie inside the run.
std::string extract_host(const std::string& url) {
    std::size_t begin = 0;
    if (url.compare(0, 7, "http://") == 0)
        begin = 7;
    else if (url.compare(0, 8, "https://") == 0)
        begin = 8;
    else
        return "";
    const std::size_t end = std::min(url.find_first_of("/:", begin), url.size());
    if (end == begin || url.find_first_of("\r\n", end) != std::string::npos)
        return "";
    const std::size_t at = end - begin >= 2 ? url.rfind('@', end - 2) : std::string::npos;
    if (at != std::string::npos && at > begin)
        begin = at + 1;
    return url.substr(begin, end - begin);
}

std::string strip_user_info(const std::string& url) {
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string::npos)
        return url;
    const auto authority_begin = scheme_end + 3;
    const auto authority_end = url.find_first_of("/?#", authority_begin);
    const auto authority_length =
        (authority_end == std::string::npos ? url.size() : authority_end) - authority_begin;
    // The last "@" ends the user information: a password may hold "@" itself.
    const auto at = url.rfind('@', authority_begin + authority_length - 1);
    if (at == std::string::npos || at < authority_begin || authority_length == 0)
        return url;
    return url.substr(0, authority_begin) + url.substr(at + 1);
}

std::shared_ptr<NetRequest> NetRequest::create(std::string url) {
    return std::shared_ptr<NetRequest>(new NetRequest(std::move(url)));
}

NetRequest::NetRequest(std::string url_text)
    : url(std::move(url_text)), host(extract_host(url)),
      completed_(completion_.get_future().share()) {}

void NetRequest::set_content_type(const std::string& value) {
    headers["Content-Type"] = value;
}

void NetRequest::set_handler(std::shared_ptr<NetHandler> handler) {
    handler_ = std::move(handler);
}

std::shared_ptr<NetHandler> NetRequest::get_handler() const {
    return handler_;
}

std::string NetRequest::display_name() const {
    return log_host_only ? host : strip_user_info(url);
}

void NetRequest::complete() {
    std::call_once(completed_once_, [this] { completion_.set_value(1); });
}

} // namespace tarvik::net
