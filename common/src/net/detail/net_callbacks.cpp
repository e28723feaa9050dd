#include "net/detail/net_callbacks.h"

#include "net/detail/net_redirect_policy.h"
#include "net/detail/net_reports.h"
#include "net/detail/net_request_internal.h"
#include "net/detail/net_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

namespace tarvik::net {

namespace {

NetRequestInternal* as_internal(void* user) {
    return static_cast<NetRequestInternal*>(user);
}

// Counts `n` more reply bytes against the request's limit; false (and the
// attempt marked) once they go past it.
bool within_limit(NetRequestInternal& internal, std::int64_t& counted, std::size_t n) {
    const std::int64_t limit = internal.request->max_response_bytes;
    if (limit <= 0)
        return true;
    // The count stops at the first chunk past the limit, far below any wrap.
    counted += static_cast<std::int64_t>(n);
    if (counted <= limit)
        return true;
    internal.over_limit = true;
    return false;
}

// A status line ("HTTP/1.1 302 Found\r\n") begins the next response of the
// transfer: an interim one, a redirect or the last.
void begin_response(NetRequestInternal& internal, std::string_view line) {
    const auto digits = line.find_first_not_of(' ', line.find(' '));
    int status = 0;
    if (digits != std::string_view::npos)
        std::from_chars(line.data() + digits, line.data() + line.size(), status);
    internal.hop_status = status;
    internal.hop_redirects = false;
    internal.hop_answered = false;
}

// Notes what the header line tells of the response it belongs to, and at
// the blank line that ends the header block asks the handler whether the
// body may come; false when the handler refuses it.
bool response_allowed(NetRequestInternal& internal, std::string_view line) {
    const int status = internal.hop_status;
    if (status >= 300 && status <= 399 && !location_value(line).empty()) {
        // libcurl follows it once the response has ended (FOLLOWLOCATION),
        // and passes none of its body on.
        internal.hop_redirects = true;
        return true;
    }
    if (line != "\r\n" && line != "\n")
        return true;
    if (status == 0 || (status >= 100 && status <= 199) || internal.hop_redirects ||
        internal.hop_answered)
        return true;
    internal.hop_answered = true;
    NetRequest& request = *internal.request;
    const auto handler = request.get_handler();
    return !handler || handler->on_response(&request, static_cast<std::int32_t>(status)) == 0;
}

} // namespace

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* internal = as_internal(user);
    if (!internal)
        return 0;
    const std::size_t n = size * count;
    // Before the handler keeps anything of it.
    if (!within_limit(*internal, internal->body_bytes, n))
        return 0;
    NetRequest& request = *internal->request;
    const auto handler = request.get_handler();
    if (!handler)
        return n;
    // libcurl hands at most its receive buffer at once (16 KiB unless the
    // request asks for more), far below the 32-bit length of on_data; the
    // loop only guards against a bigger chunk being cut short.
    std::size_t offset = 0;
    while (offset < n) {
        const auto piece = static_cast<std::uint32_t>(
            std::min<std::size_t>(n - offset, std::numeric_limits<std::uint32_t>::max()));
        if (handler->on_data(&request, data + offset, piece) != 0)
            return 0;
        offset += piece;
    }
    return n;
}

std::size_t read_callback(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* internal = as_internal(user);
    if (!internal)
        return 0;
    const std::string& body = internal->request->body;
    const std::size_t available =
        internal->upload_offset < body.size() ? body.size() - internal->upload_offset : 0;
    const std::size_t n = std::min(available, size * count);
    if (n > 0) {
        std::memcpy(buffer, body.data() + internal->upload_offset, n);
        internal->upload_offset += n;
    }
    return n;
}

int seek_callback(void* user, curl_off_t offset, int origin) {
    auto* internal = as_internal(user);
    if (!internal)
        return CURL_SEEKFUNC_FAIL;
    const auto length = static_cast<curl_off_t>(internal->request->body.size());
    curl_off_t base = 0;
    switch (origin) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = static_cast<curl_off_t>(internal->upload_offset);
        break;
    case SEEK_END:
        base = length;
        break;
    default:
        report_seek_origin_invalid(origin);
        return CURL_SEEKFUNC_FAIL;
    }
    // An offset that would overflow the sum is as far out of bounds as any.
    constexpr auto largest = std::numeric_limits<curl_off_t>::max();
    const curl_off_t target = (offset > 0 && base > largest - offset) ? largest : base + offset;
    if (target < 0 || target > length) {
        report_seek_out_of_bounds(target, length);
        return CURL_SEEKFUNC_FAIL;
    }
    internal->upload_offset = static_cast<std::size_t>(target);
    return CURL_SEEKFUNC_OK;
}

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* internal = as_internal(user);
    if (!data || !internal)
        return 0;
    const std::size_t n = size * count;
    // libcurl takes any number of header lines: a reply made of nothing but
    // them would grow response.headers without end.
    if (!within_limit(*internal, internal->header_bytes, n))
        return 0;
    const std::string_view line(data, n);
    const auto p = line.find(": ");
    if (p != std::string_view::npos)
        internal->request->response.headers[std::string(line.substr(0, p))] =
            std::string(line.substr(p + 1));
    if (starts_with_ignoring_case(line, "HTTP/")) {
        begin_response(*internal, line);
        return n;
    }
    // Refused before libcurl acts on it: it follows only once the response
    // has ended.
    if (!redirect_allowed(*internal, line) || !response_allowed(*internal, line))
        return 0;
    return n;
}

int progress_callback(void* user, curl_off_t download_total, curl_off_t download_now,
                      curl_off_t upload_total, curl_off_t upload_now) {
    auto* internal = as_internal(user);
    if (!internal)
        return 0;
    NetRequest& request = *internal->request;
    if (request.abort_requested.load() == 1)
        return 1;
    if (const auto handler = request.get_handler())
        handler->on_progress(&request, download_now + upload_now, download_total + upload_total);
    return 0;
}

} // namespace tarvik::net
