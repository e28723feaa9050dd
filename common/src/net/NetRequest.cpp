#include "net/NetRequest.h"

#include <regex>
#include <utility>

namespace tarvik::net {

void NetResponse::reset() {
    kind = NetResultKind::NONE;
    status = -100;
    message.clear();
    headers.clear();
}

std::string extract_host(const std::string& url) {
    static const std::regex host_rule("https?://([^/:]+@)?([^/:]+).*", std::regex::ECMAScript);
    std::smatch match;
    if (!std::regex_match(url, match, host_rule))
        return "";
    return match[2].str();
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
