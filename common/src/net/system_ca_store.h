// The certificate authorities of the operating system's own store, as PEM
// text, for a TLS back-end that keeps no bundle file of its own: Windows'
// "ROOT" store, which Schannel uses. On POSIX "": there libcurl names its
// bundle file itself (CURLINFO_CAINFO).
//
// The network queue needs it when a CA file is to be trusted in addition to
// the system's store: libcurl takes one set of CAs, and with Schannel a named
// set replaces the Windows store instead of adding to it.
#pragma once

#include <string>

namespace tarvik::net {

std::string system_ca_store_pem();

} // namespace tarvik::net
