/*
 * Holds and releases the libcurl objects of a request's current attempt; the destructor reuses the
 * reset that readies the state for another attempt.
 */
#include "net/detail/net_request_internal.h"

#include <utility>

namespace tarvik::net {

NetRequestInternal::NetRequestInternal(std::shared_ptr<NetRequest> request_ref,
                                       std::shared_ptr<const curl_binding> binding)
    : request(std::move(request_ref)), curl(std::move(binding)) {}

NetRequestInternal::~NetRequestInternal() {
    reset_transfer();
    request.reset();
}

void NetRequestInternal::reset_transfer() {
    upload_offset = 0;
    hop_status = 0;
    hop_redirects = false;
    hop_answered = false;
    body_bytes = 0;
    header_bytes = 0;
    over_limit = false;
    refused_redirect.clear();
    if (easy) {
        curl->easy_cleanup(easy);
        easy = nullptr;
    }
    // Freed only after the easy handle, which points to this list through CURLOPT_HTTPHEADER
    // without copying it.
    if (header_list) {
        curl->slist_free_all(header_list);
        header_list = nullptr;
    }
}

} // namespace tarvik::net
