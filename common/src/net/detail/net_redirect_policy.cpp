/*
 * Decides which redirects a transfer may follow. bind_to_origin runs first, when the attempt is
 * set up, and stores the starting host and port of a request that carries headers, cookies or a
 * body; redirect_allowed later tests a reply's header line and compares the redirect's target with
 * that pair. Both read URLs through resolve_url, so the two sides of the comparison are parsed and
 * lower-cased alike.
 */
#include "net/detail/net_redirect_policy.h"

#include "net/detail/net_text.h"

#include <algorithm>
#include <cctype>

namespace tarvik::net {

RedirectTarget resolve_url(const curl_binding& c, const std::string& base,
                           const std::string& location) {
    RedirectTarget target;
    CURLU* url = c.url();
    if (!url)
        return target;
    // The flags libcurl itself uses for a request's URL and then for the
    // Location it follows.
    bool parsed = c.url_set(url, CURLUPART_URL, base.c_str(),
                            CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    // With an empty location the handle still holds the base alone, which is how bind_to_origin
    // gets the parts of the request's own URL.
    if (parsed && !location.empty())
        parsed =
            c.url_set(url, CURLUPART_URL, location.c_str(),
                      CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
    // CURLU_DEFAULT_PORT fills in a port the URL leaves out, so https with no port and https with
    // :443 both give "443" and compare equal.
    if (parsed && c.url_get(url, CURLUPART_URL, target.url, 0) == CURLUE_OK &&
        c.url_get(url, CURLUPART_SCHEME, target.scheme, 0) == CURLUE_OK &&
        c.url_get(url, CURLUPART_HOST, target.host, 0) == CURLUE_OK &&
        c.url_get(url, CURLUPART_PORT, target.port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
        target.parsed = true;
        target.url = strip_user_info(target.url);
        for (auto* text : {&target.scheme, &target.host})
            std::transform(text->begin(), text->end(), text->begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    }
    c.url_cleanup(url);
    return target;
}

long redirect_protocols(const NetRequest& request) {
    // libcurl reads the scheme without regard to case, and guesses no https
    // for a URL without one.
    const bool secure = starts_with_ignoring_case(request.url, "https:");
    return static_cast<long>(secure ? CURLPROTO_HTTPS : CURLPROTO_HTTP | CURLPROTO_HTTPS);
}

void bind_to_origin(const curl_binding& curl, NetRequestInternal& internal,
                    const std::vector<std::string>& header_lines) {
    const NetRequest& request = *internal.request;
    internal.stay_on_origin =
        !request.cookies.empty() || !header_lines.empty() ||
        ((request.method == NetMethod::POST || request.method == NetMethod::PUT) &&
         !request.body.empty());
    if (internal.stay_on_origin) {
        // Unparsable: every redirect leaves it.
        const RedirectTarget origin = resolve_url(curl, request.url, "");
        internal.origin_host = origin.parsed ? origin.host : "";
        internal.origin_port = origin.parsed ? origin.port : "";
    }
}

bool redirect_allowed(NetRequestInternal& internal, std::string_view line) {
    if (!internal.stay_on_origin || internal.hop_status < 300 || internal.hop_status > 399)
        return true;
    const std::string location = location_value(line);
    if (location.empty())
        return true;
    // A relative Location belongs to the URL of the current hop, which after an earlier redirect
    // is no longer the request's; the request's serves only when libcurl names none.
    std::string base = internal.request->url;
    char* current = nullptr;
    if (internal.easy &&
        internal.curl->easy_getinfo(internal.easy, CURLINFO_EFFECTIVE_URL, &current) == CURLE_OK &&
        current)
        base = current;
    const RedirectTarget target = resolve_url(*internal.curl, base, location);
    // A change of scheme alone is refused too when it changes the port: http on 80 to https on 443
    // of the same host does not match.
    if (target.parsed && !internal.origin_host.empty() && target.host == internal.origin_host &&
        target.port == internal.origin_port)
        return true;
    internal.refused_redirect = log_safe_url(target.parsed ? target.url : location);
    return false;
}

} // namespace tarvik::net
