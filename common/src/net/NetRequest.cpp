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

const std::string* NetResponse::find_header(std::string_view name) const {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(),
                       [&](char a, char b) { return lower(a) == lower(b); }))
            return &value;
    }
    return nullptr;
}

// Matched by hand rather than with std::regex, which recurses once per
// character, so a long URL would overflow the stack. The user information
// ends at the last "@" of the authority, as libcurl reads it; "." of the
// expression does not match CR or LF, and neither do the classes, so a URL
// holding one has no host.
std::string extract_host(const std::string& url) {
    std::size_t begin = 0;
    if (url.compare(0, 7, "http://") == 0)
        begin = 7;
    else if (url.compare(0, 8, "https://") == 0)
        begin = 8;
    else
        return "";
    if (url.find_first_of("\r\n") != std::string::npos)
        return "";
    const std::size_t authority_end = std::min(url.find_first_of("/?#", begin), url.size());
    const std::size_t at = url.rfind('@', authority_end == 0 ? 0 : authority_end - 1);
    if (at != std::string::npos && at >= begin)
        begin = at + 1;
    const std::size_t host_end = std::min(url.find(':', begin), authority_end);
    return url.substr(begin, host_end - begin);
}

namespace {

std::string strip_user_info_once(const std::string& url) {
    // The authority is found where libcurl finds it: a scheme counts only
    // when a slash follows its colon, and any number of slashes may follow;
    // without one libcurl assumes http and the authority starts the text, so
    // "user:pw@host/x" and "http:/user:pw@host/x" carry credentials too.
    std::size_t authority_begin = 0;
    const auto scheme_end = url.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.");
    if (scheme_end != std::string::npos && scheme_end > 0 && url[scheme_end] == ':' &&
        url.compare(scheme_end + 1, 1, "/") == 0) {
        authority_begin = url.find_first_not_of('/', scheme_end + 1);
        if (authority_begin == std::string::npos)
            return url;
    }
    const auto authority_end = std::min(url.find_first_of("/?#", authority_begin), url.size());
    if (authority_end == authority_begin)
        return url;
    // The last "@" ends the user information: a password may hold "@" itself.
    const auto at = url.rfind('@', authority_end - 1);
    if (at == std::string::npos || at < authority_begin)
        return url;
    return url.substr(0, authority_begin) + url.substr(at + 1);
}

} // namespace

std::string strip_user_info(const std::string& url) {
    // Without an "@" there is no user information: the common case, and the
    // one every log line of a request takes.
    if (url.find('@') == std::string::npos)
        return url;
    // What is left can show a user part of its own ("http://a@/b@host/x"
    // leaves "http:///b@host/x", where libcurl reads "b" as the user), so
    // strip until nothing more goes. Each round removes at least one byte.
    std::string stripped = url;
    for (;;) {
        std::string next = strip_user_info_once(stripped);
        if (next == stripped)
            return stripped;
        stripped = std::move(next);
    }
}

std::string log_safe_url(const std::string& url) {
    std::string shown = strip_user_info(url);
    // Stripped first: a "?" inside user information ends nothing.
    shown.erase(std::min(shown.find_first_of("?#"), shown.size()));
    return shown;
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
    return log_host_only ? host : log_safe_url(url);
}

void NetRequest::complete() {
    if (!completed_once_.exchange(true))
        completion_.set_value(1);
}

} // namespace tarvik::net
