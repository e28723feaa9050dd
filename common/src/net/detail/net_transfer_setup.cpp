#include "net/detail/net_transfer_setup.h"

#include "net/detail/NetQueuePrivate.h"
#include "net/detail/net_callbacks.h"
#include "net/detail/net_redirect_policy.h"
#include "net/detail/net_reports.h"
#include "net/system_ca.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tarvik::net {

std::vector<std::string> request_header_lines(const NetRequest& request) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : request.headers) {
        if (!name.empty() && !value.empty())
            lines.push_back(name + ":" + value);
    }
    // libcurl adds "Expect: 100-continue" to an upload over 1 KiB and then
    // waits up to a second for a "100 Continue" that many servers never send;
    // the header with nothing after its colon turns that off.
    const bool upload = request.method == NetMethod::POST || request.method == NetMethod::PUT;
    const auto expect = request.headers.find("Expect");
    if (upload && (expect == request.headers.end() || expect->second.empty()))
        lines.emplace_back("Expect:");
    return lines;
}

std::vector<std::string> cookie_lines(const NetRequest& request) {
    std::vector<std::string> lines;
    for (const auto& [name, value] : request.cookies)
        lines.push_back(request.host + "\tTRUE\t/\tFALSE\t0\t" + name + "\t" + value);
    return lines;
}

std::string pin_string(const std::vector<std::string>& pinned_keys) {
    std::string pins;
    for (const auto& key : pinned_keys) {
        if (!pins.empty())
            pins += ";";
        pins += "sha256//" + key;
    }
    return pins;
}

CURL* NetQueuePrivate::create_easy(NetRequestInternal& internal, CURL* reuse) {
    const curl_binding& c = *curl_;
    NetRequest& request = *internal.request;
    CURL* easy = reuse ? reuse : c.easy_init();
    if (!easy)
        return nullptr;
    void* const user = &internal;
    c.easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    c.easy_setopt(easy, CURLOPT_ERRORBUFFER, internal.error_buffer);
    const std::string& agent = request.user_agent.empty() ? default_user_agent : request.user_agent;
    c.easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    c.easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    c.easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 30L);
    c.easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    c.easy_setopt(easy, CURLOPT_MAXREDIRS, max_redirect_hops);
    c.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &write_callback);
    c.easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &progress_callback);
    c.easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    c.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &header_callback);
    c.easy_setopt(easy, CURLOPT_HEADERDATA, user);
    // A proxy's answer to CONNECT is no response of the request: its
    // headers would reach response.headers and its 200 on_response.
    c.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    c.easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    // The bit-mask forms work on every libcurl the product meets, the
    // string forms only from 7.85 on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    c.easy_setopt(easy, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    c.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS, redirect_protocols(request));
#pragma GCC diagnostic pop
    const std::vector<std::string> header_lines = request_header_lines(request);
    bind_to_origin(c, internal, header_lines);
    c.easy_setopt(easy, CURLOPT_WRITEDATA, user);
    c.easy_setopt(easy, CURLOPT_XFERINFODATA, user);
    c.easy_setopt(easy, CURLOPT_PRIVATE, user);
    c.easy_setopt(easy, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_WHATEVER));
    if (request.decompress)
        c.easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    c.easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    if (!request.pinned_keys.empty()) {
        const std::string pins = pin_string(request.pinned_keys);
        if (c.easy_setopt(easy, CURLOPT_PINNEDPUBLICKEY, pins.c_str()) != CURLE_OK)
            report_pins_refused();
    }
    for (const auto& line : cookie_lines(request))
        c.easy_setopt(easy, CURLOPT_COOKIELIST, line.c_str());
    if (request.timeout_ms != 0)
        c.easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout_ms));
    curl_slist* header_list = nullptr;
    for (const auto& line : header_lines) {
        // A failed append returns null and leaves the list as it was.
        if (curl_slist* longer = c.slist_append(header_list, line.c_str()))
            header_list = longer;
    }
    c.easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);
    internal.header_list = header_list;
    if (request.resume_from > 0)
        c.easy_setopt_large(easy, CURLOPT_RESUME_FROM_LARGE,
                            static_cast<curl_off_t>(request.resume_from));
    if (request.receive_buffer_bytes > 0)
        c.easy_setopt(easy, CURLOPT_BUFFERSIZE, static_cast<long>(request.receive_buffer_bytes));
    switch (request.method) {
    case NetMethod::POST:
    case NetMethod::PUT:
        c.easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        c.easy_setopt(easy, CURLOPT_CUSTOMREQUEST,
                      request.method == NetMethod::POST ? "POST" : "PUT");
        c.easy_setopt(easy, CURLOPT_SEEKDATA, user);
        c.easy_setopt(easy, CURLOPT_SEEKFUNCTION, &seek_callback);
        break;
    case NetMethod::DELETE:
        c.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    default:
        break;
    }
    c.easy_setopt(easy, CURLOPT_READDATA, user);
    c.easy_setopt(easy, CURLOPT_READFUNCTION, &read_callback);
    if (request.body.size() <= static_cast<std::size_t>(INT32_MAX))
        c.easy_setopt(easy, CURLOPT_INFILESIZE, static_cast<long>(request.body.size()));
    else // the 32-bit form would announce a wrong length
        c.easy_setopt_large(easy, CURLOPT_INFILESIZE_LARGE,
                            static_cast<curl_off_t>(request.body.size()));
    apply_tls_settings(easy);
    curl_tlssessioninfo* tls = nullptr;
    if (c.easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls &&
        tls->backend == CURLSSLBACKEND_SCHANNEL)
        // Revocation is checked, but a list or responder that cannot be
        // reached (offline, a captive portal) does not fail the transfer.
        c.easy_setopt(easy, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    return easy;
}

void NetQueuePrivate::apply_tls_settings(CURL* easy) {
    const curl_binding& c = *curl_;
    // Whatever libcurl's build defaults are, the peer is always checked.
    c.easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    c.easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    c.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms_);
    if (ca_file_.empty())
        return;
    if (ca_file_only_) {
        c.easy_setopt(easy, CURLOPT_CAINFO, ca_file_.c_str());
        c.easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        return;
    }
    // libcurl takes one CA file: in addition to the system's store, the
    // file and the system's CAs go in as one blob; libcurl's CA directory,
    // if it has one, stays in use.
    if (!ca_bundle_read_) {
        ca_bundle_read_ = true;
        ca_bundle_ = read_whole_file(ca_file_);
        const std::string system_bundle = system_ca_bundle(c, easy);
        if (!system_bundle.empty())
            ca_bundle_ += "\n" + system_bundle;
    }
    // Not copied into every transfer (the system's part alone is some
    // 200 KB): the bundle is written once and outlives every easy handle,
    // which all end with the worker, before the queue goes.
    curl_blob blob{};
    blob.data = const_cast<char*>(ca_bundle_.data());
    blob.len = ca_bundle_.size();
    blob.flags = CURL_BLOB_NOCOPY;
    c.easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
}

} // namespace tarvik::net
