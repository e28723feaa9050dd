// The certificate authorities the system trusts, as PEM text, for joining a
// CA file of the caller's to them in one bundle (libcurl takes one).
#pragma once

#include "net/curl_binding.h"

#include <string>

namespace tarvik::net {

// The system's trusted CAs for transfers of `easy`: the bundle file libcurl
// was built with, or, where the TLS back end keeps its store in the system
// (Schannel), that store exported. "" when there is none to be had.
std::string system_ca_bundle(const curl_binding& curl, CURL* easy);

// Whole file as bytes; "" when it cannot be read.
std::string read_whole_file(const std::string& name);

} // namespace tarvik::net
