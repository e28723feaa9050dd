// Faults that parts of the network queue outside NetQueue.cpp find and
// report. The log statements stand in NetQueue.cpp, which defines these: a
// statement names its own source file and line, and every line the queue
// logs, and the culprit of every event it raises, names NetQueue.cpp,
// whichever part found the fault.
#pragma once

#include "net/curl_binding.h"

namespace tarvik::net {

// libcurl asked the seek callback for an origin other than SEEK_SET,
// SEEK_CUR or SEEK_END.
void report_seek_origin_invalid(int origin);
// The seek callback was asked for `target`, outside the body's `length`.
void report_seek_out_of_bounds(curl_off_t target, curl_off_t length);
// libcurl refused the request's pinned public keys.
void report_pins_refused();

} // namespace tarvik::net
