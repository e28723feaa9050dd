// Inside the network queue, not installed with the package: the strings
// each attempt's easy handle is set up with. The set-up itself is
// NetQueuePrivate::create_easy (net_transfer_setup.cpp).
#pragma once

#include "net/NetRequest.h"

#include <string>
#include <vector>

namespace tarvik::net {

std::vector<std::string> request_header_lines(const NetRequest& request); // "name:value"
std::vector<std::string> cookie_lines(const NetRequest& request);    // Netscape cookie-file form
std::string pin_string(const std::vector<std::string>& pinned_keys); // "sha256//k1;sha256//k2"

} // namespace tarvik::net
