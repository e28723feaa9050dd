// Inside the network queue, not installed with the package: the libcurl
// callbacks of every transfer. They run on the worker thread, inside
// curl_multi_perform, with no lock held; the user pointer is the transfer's
// NetRequestInternal, and a null one makes each of them refuse.
#pragma once

#include "net/curl_binding.h"

#include <cstddef>

namespace tarvik::net {

// Body bytes to the handler's on_data, counted against the reply limit.
std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* internal);
// The next bytes of the request's body, from the upload offset.
std::size_t read_callback(char* buffer, std::size_t size, std::size_t count, void* internal);
// Moves the upload offset within the body, for a resent upload.
int seek_callback(void* internal, curl_off_t offset, int origin);
// One header line: kept in response.headers, counted against the reply
// limit, held against the redirect rules, and at the end of a response's
// header block the handler's on_response.
std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* internal);
// Progress to the handler; a request's abort_requested ends the transfer.
int progress_callback(void* internal, curl_off_t download_total, curl_off_t download_now,
                      curl_off_t upload_total, curl_off_t upload_now);

} // namespace tarvik::net
