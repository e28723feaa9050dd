// Inside the network queue, not installed with the package: the redirect
// rules. A transfer follows at most ten hops; a request begun on https never
// follows one to http; a request carrying custom headers, cookies or a body
// follows redirects only within the host and port it started on, because
// libcurl would send all of them to whatever host a redirect names.
#pragma once

#include "net/NetRequest.h"
#include "net/curl_binding.h"
#include "net/detail/net_request_internal.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvik::net {

// Hops one transfer follows, so that a loop ends here rather than at
// libcurl's header cap.
inline constexpr long max_redirect_hops = 10;

// Where a Location value leads from `base`, as libcurl resolves it: the
// whole URL without user information, its host and its port (the scheme's
// default when none is given). parsed is false when libcurl cannot read it.
struct RedirectTarget {
    bool parsed = false;
    std::string url;
    std::string scheme;
    std::string host;
    std::string port;
};
RedirectTarget resolve_url(const curl_binding& curl, const std::string& base,
                           const std::string& location);

// The protocols a redirect of `request` may lead to, as libcurl's
// CURLPROTO_ bit mask: https alone for a request begun on https.
long redirect_protocols(const NetRequest& request);

// Sets the attempt's stay_on_origin, origin_host and origin_port for a
// request that sends `header_lines` (request_header_lines).
void bind_to_origin(const curl_binding& curl, NetRequestInternal& internal,
                    const std::vector<std::string>& header_lines);

// True when the header line lets the transfer go on: the Location of a
// redirect that leaves the origin of a request bound to it is refused, and
// the refused target kept in refused_redirect for the request's message.
bool redirect_allowed(NetRequestInternal& internal, std::string_view line);

} // namespace tarvik::net
