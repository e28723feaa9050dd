// Text the queue reads from libcurl and from requests: header lines and URL
// schemes, which HTTP compares without regard to case.
#pragma once

#include <string>
#include <string_view>

namespace tarvik::net {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// The value of a "Location:" header line, without surrounding white space;
// "" for any other line and for a Location with nothing in it (which libcurl
// ignores).
std::string location_value(std::string_view line);

} // namespace tarvik::net
