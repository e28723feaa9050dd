// Inside the network queue, not installed with the package: what the queue
// keeps for each request while it owns it.
#pragma once

#include "net/NetRequest.h"
#include "net/curl_binding.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace tarvik::net {

// The queue's state for one request, from enqueue to completion. Owns the
// easy handle and header list of the current attempt.
struct NetRequestInternal {
    NetRequestInternal(std::shared_ptr<NetRequest> request_ref,
                       std::shared_ptr<const curl_binding> binding);
    ~NetRequestInternal(); // reset_transfer(), then the request is released
    NetRequestInternal(const NetRequestInternal&) = delete;
    NetRequestInternal& operator=(const NetRequestInternal&) = delete;

    // Upload offset 0; the easy handle and header list of an earlier attempt
    // are released.
    void reset_transfer();

    std::shared_ptr<NetRequest> request;
    // How the attempt's log lines name the request, taken once when it starts.
    std::string name;
    // Offset in body of the next byte to send. Wider than the 32 bits of the
    // classic form so that no body length can wrap it.
    std::size_t upload_offset = 0;
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    std::shared_ptr<const curl_binding> curl;

    // Redirects. libcurl would send a request's custom headers, cookies and
    // body to whatever host a redirect names, so a request carrying any of
    // them follows redirects only within the scheme's host and port it
    // started on (origin_host, origin_port); set up by create_easy.
    bool stay_on_origin = false;
    std::string origin_host;
    std::string origin_port;
    int hop_status = 0;           // status of the response whose headers arrive
    std::string refused_redirect; // target not followed, without user information
    // The response whose headers arrive is a redirect libcurl follows (a
    // 3xx with a Location that is not empty), or its handler has been told
    // of it already (on_response): either way the end of its header block
    // (or of a chunked body's trailers) asks the handler nothing more.
    bool hop_redirects = false;
    bool hop_answered = false;

    // Reply bytes of the attempt so far, against the request's
    // max_response_bytes: body bytes as on_data would get them, header line
    // bytes apart. over_limit: one of them went past it, which ended the
    // attempt.
    std::int64_t body_bytes = 0;
    std::int64_t header_bytes = 0;
    bool over_limit = false;
};

} // namespace tarvik::net
