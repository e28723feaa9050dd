#include "net/NetQueue.h"

#include "logging/Log.h"
#include "net/NetQueuePrivate.h"
#include "net/system_ca.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

namespace tarvik::net {

namespace {

NetRequestInternal* as_internal(void* user) {
    return static_cast<NetRequestInternal*>(user);
}

// Result of a transfer that never reached libcurl: no HTTP status.
void set_unstarted_response(NetResponse& response, NetResultKind kind, const std::string& text) {
    response.kind = kind;
    response.status = 0;
    response.message = text;
}

long clamp_timeout(std::chrono::milliseconds limit) {
    // 0 would mean libcurl's own 300 s default.
    if (limit.count() < 1)
        return 1;
    return static_cast<long>(
        std::min<std::chrono::milliseconds::rep>(limit.count(), std::numeric_limits<long>::max()));
}

} // namespace

// ---------------------------------------------------------------------------
// Per-request state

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
    if (header_list) {
        curl->slist_free_all(header_list);
        header_list = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Strings of one attempt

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

// ---------------------------------------------------------------------------
// Redirects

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
    if (parsed && !location.empty())
        parsed =
            c.url_set(url, CURLUPART_URL, location.c_str(),
                      CURLU_URLENCODE | CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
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

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    const std::size_t n = prefix.size();
    if (text.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// True when the header line lets the transfer go on: a Location of a
// redirect that leaves the origin of a request bound to it is refused, and
// the refused target kept for the request's message.
bool redirect_allowed(NetRequestInternal& internal, std::string_view line) {
    if (starts_with_ignoring_case(line, "HTTP/")) {
        // The status line: "HTTP/1.1 302 Found\r\n".
        const auto digits = line.find_first_not_of(' ', line.find(' '));
        int status = 0;
        if (digits != std::string_view::npos)
            std::from_chars(line.data() + digits, line.data() + line.size(), status);
        internal.hop_status = status;
        internal.hop_redirects = false;
        internal.hop_answered = false;
        return true;
    }
    if (!internal.stay_on_origin || internal.hop_status < 300 || internal.hop_status > 399 ||
        !starts_with_ignoring_case(line, "Location:"))
        return true;
    const std::string location = trimmed(line.substr(std::string_view("Location:").size()));
    if (location.empty())
        return true; // libcurl ignores an empty Location
    std::string base = internal.request->url;
    char* current = nullptr;
    if (internal.easy &&
        internal.curl->easy_getinfo(internal.easy, CURLINFO_EFFECTIVE_URL, &current) == CURLE_OK &&
        current)
        base = current;
    const RedirectTarget target = resolve_url(*internal.curl, base, location);
    if (target.parsed && !internal.origin_host.empty() && target.host == internal.origin_host &&
        target.port == internal.origin_port)
        return true;
    internal.refused_redirect = log_safe_url(target.parsed ? target.url : location);
    return false;
}

// Counts `n` more reply bytes against the request's limit; false (and the
// attempt marked) once they go past it.
bool within_limit(NetRequestInternal& internal, std::int64_t& counted, std::size_t n) {
    const std::int64_t limit = internal.request->max_response_bytes;
    if (limit <= 0)
        return true;
    // The count stops at the first chunk past the limit, far below any wrap.
    counted += static_cast<std::int64_t>(n);
    if (counted <= limit)
        return true;
    internal.over_limit = true;
    return false;
}

// Notes what the header line tells of the response it belongs to, and at
// the blank line that ends the header block asks the handler whether the
// body may come; false when the handler refuses it.
bool response_allowed(NetRequestInternal& internal, std::string_view line) {
    const int status = internal.hop_status;
    if (status >= 300 && status <= 399 && starts_with_ignoring_case(line, "Location:") &&
        !trimmed(line.substr(std::string_view("Location:").size())).empty()) {
        // libcurl follows it once the response has ended (FOLLOWLOCATION),
        // and passes none of its body on.
        internal.hop_redirects = true;
        return true;
    }
    if (line != "\r\n" && line != "\n")
        return true;
    if (status == 0 || (status >= 100 && status <= 199) || internal.hop_redirects ||
        internal.hop_answered)
        return true;
    internal.hop_answered = true;
    NetRequest& request = *internal.request;
    const auto handler = request.get_handler();
    return !handler || handler->on_response(&request, static_cast<std::int32_t>(status)) == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// libcurl callbacks (worker thread, inside curl_multi_perform, no lock held)

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* internal = as_internal(user);
    if (!internal)
        return 0;
    const std::size_t n = size * count;
    // Before the handler keeps anything of it.
    if (!within_limit(*internal, internal->body_bytes, n))
        return 0;
    NetRequest& request = *internal->request;
    const auto handler = request.get_handler();
    if (!handler)
        return n;
    // libcurl hands at most its receive buffer at once (16 KiB unless the
    // request asks for more), far below the 32-bit length of on_data; the
    // loop only guards against a bigger chunk being cut short.
    std::size_t offset = 0;
    while (offset < n) {
        const auto piece = static_cast<std::uint32_t>(
            std::min<std::size_t>(n - offset, std::numeric_limits<std::uint32_t>::max()));
        if (handler->on_data(&request, data + offset, piece) != 0)
            return 0;
        offset += piece;
    }
    return n;
}

std::size_t read_callback(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto* internal = as_internal(user);
    if (!internal)
        return 0;
    const std::string& body = internal->request->body;
    const std::size_t available =
        internal->upload_offset < body.size() ? body.size() - internal->upload_offset : 0;
    const std::size_t n = std::min(available, size * count);
    if (n > 0) {
        std::memcpy(buffer, body.data() + internal->upload_offset, n);
        internal->upload_offset += n;
    }
    return n;
}

int seek_callback(void* user, curl_off_t offset, int origin) {
    auto* internal = as_internal(user);
    if (!internal)
        return CURL_SEEKFUNC_FAIL;
    const auto length = static_cast<curl_off_t>(internal->request->body.size());
    curl_off_t base = 0;
    switch (origin) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = static_cast<curl_off_t>(internal->upload_offset);
        break;
    case SEEK_END:
        base = length;
        break;
    default:
        LOG_BREADCRUMB(ERROR, NETWORK)
            << "NetQueue: CURL seek callback got invalid origin value: " << origin;
        LOG_EVENT(ERROR) << "NetQueue: CURL seek callback got invalid origin value.";
        return CURL_SEEKFUNC_FAIL;
    }
    // An offset that would overflow the sum is as far out of bounds as any.
    constexpr auto largest = std::numeric_limits<curl_off_t>::max();
    const curl_off_t target = (offset > 0 && base > largest - offset) ? largest : base + offset;
    if (target < 0 || target > length) {
        LOG_BREADCRUMB(ERROR, NETWORK)
            << "NetQueue: CURL seek callback out of bounds: " << target << " size: " << length;
        LOG_EVENT(ERROR) << "NetQueue: CURL seek callback out of bounds.";
        return CURL_SEEKFUNC_FAIL;
    }
    internal->upload_offset = static_cast<std::size_t>(target);
    return CURL_SEEKFUNC_OK;
}

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* internal = as_internal(user);
    if (!data || !internal)
        return 0;
    const std::size_t n = size * count;
    // libcurl takes any number of header lines: a reply made of nothing but
    // them would grow response.headers without end.
    if (!within_limit(*internal, internal->header_bytes, n))
        return 0;
    const std::string_view line(data, n);
    const auto p = line.find(": ");
    if (p != std::string_view::npos)
        internal->request->response.headers[std::string(line.substr(0, p))] =
            std::string(line.substr(p + 1));
    // Refused before libcurl acts on it: it follows only once the response
    // has ended.
    if (!redirect_allowed(*internal, line) || !response_allowed(*internal, line))
        return 0;
    return n;
}

int progress_callback(void* user, curl_off_t download_total, curl_off_t download_now,
                      curl_off_t upload_total, curl_off_t upload_now) {
    auto* internal = as_internal(user);
    if (!internal)
        return 0;
    NetRequest& request = *internal->request;
    if (request.abort_requested.load() == 1)
        return 1;
    if (const auto handler = request.get_handler())
        handler->on_progress(&request, download_now + upload_now, download_total + upload_total);
    return 0;
}

// ---------------------------------------------------------------------------
// Classification of a finished transfer

NetClassification classify_transfer(int result, long status, const std::string& error_text,
                                    const std::string& name) {
    const auto contains = [&](const char* needle) {
        return error_text.find(needle) != std::string::npos;
    };
    if (result == CURLE_OK)
        return {status < 400 ? NetResultKind::SUCCESS : NetResultKind::FAILED, ""};
    if (result == CURLE_OPERATION_TIMEDOUT ||
        (result == CURLE_COULDNT_CONNECT && contains("Connection timed out")))
        return {NetResultKind::TIMED_OUT, "NetQueue: Action timed out: " + name};
    if (result == CURLE_COULDNT_RESOLVE_HOST || contains("Could not contact DNS servers"))
        return {NetResultKind::DNS_FAILURE, "NetQueue: Failed to contact DNS servers: " + name};
    if (result == CURLE_ABORTED_BY_CALLBACK)
        return {NetResultKind::ABORTED, "NetQueue: Action aborted: " + name};
    if (result == CURLE_WRITE_ERROR)
        return {NetResultKind::FAILED, "NetQueue: Action failed in handler write: " + name};
    return {NetResultKind::FAILED, "NetQueue: Action failed with result \"" + error_text + "\" (" +
                                       std::to_string(result) + ") : " + name};
}

std::string over_limit_message(std::int64_t limit) {
    return "The reply is larger than the limit of " + std::to_string(limit) + " bytes";
}

// ---------------------------------------------------------------------------
// The queue

NetQueuePrivate::NetQueuePrivate(NetQueueSettings settings)
    // With a limit below 1 nothing would ever start.
    : max_running(settings.max_running < 1 ? 1 : settings.max_running),
      default_user_agent(std::move(settings.default_user_agent)),
      curl_(settings.curl ? std::move(settings.curl) : curl_binding::linked()),
      connection_check_(std::move(settings.has_connection)), ca_file_(std::move(settings.ca_file)),
      ca_file_only_(settings.ca_file_only),
      connect_timeout_ms_(clamp_timeout(settings.connect_timeout)) {}

NetQueuePrivate::~NetQueuePrivate() {
    stop();
    // Left only when no worker thread could be started: these requests must
    // still complete.
    std::deque<std::unique_ptr<NetRequestInternal>> left;
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        left.swap(pending);
    }
    for (auto& internal : left)
        finish_unstarted(std::move(internal),
                         "The network queue stopped before the request could start");
}

bool NetQueuePrivate::has_connection() {
    return !connection_check_ || connection_check_();
}

void NetQueuePrivate::enqueue(std::shared_ptr<NetRequest> request) {
    if (!request)
        return;
    push(std::make_unique<NetRequestInternal>(std::move(request), curl_));
}

void NetQueuePrivate::push(std::unique_ptr<NetRequestInternal> internal) {
    std::lock_guard<std::mutex> lock(queue_mutex);
    pending.push_back(std::move(internal));
    start_worker_locked();
    wake.notify_one();
    // A worker waiting on its transfers' sockets with a slot free starts
    // this one at once; one wake per wait is enough.
    if (wakeable_multi_ && wake_on_push_) {
        wake_on_push_ = false;
        curl_->multi_wakeup(wakeable_multi_);
    }
}

void NetQueuePrivate::start_worker_locked() {
    if (worker_active_)
        return;
    try {
        std::thread started(&NetQueuePrivate::thread_fn, this);
        // A worker that ended on an earlier stop() may still be finishing
        // its last steps; it is joined by the next stop().
        if (worker.joinable())
            retired_workers_.push_back(std::move(worker));
        worker = std::move(started);
        worker_active_ = true;
    } catch (const std::system_error&) {
        // The request stays pending; the next push (or stop) tries again.
    }
}

void NetQueuePrivate::stop() {
    std::vector<std::thread> to_join;
    {
        std::unique_lock<std::mutex> lock(queue_mutex);
        if (worker_active_ && std::this_thread::get_id() == worker.get_id()) {
            // From the worker itself: it ends once idle; nobody waits here.
            stop_requested = 1;
            wake.notify_all();
            return;
        }
        if (!worker_active_ && !pending.empty())
            start_worker_locked();
        if (worker_active_) {
            const auto exits = worker_exits_;
            stop_requested = 1;
            wake.notify_all();
            if (wakeable_multi_)
                curl_->multi_wakeup(wakeable_multi_);
            worker_ended_.wait(lock, [&] { return worker_exits_ != exits; });
        }
        to_join.swap(retired_workers_);
        if (!worker_active_ && worker.joinable())
            to_join.push_back(std::move(worker));
    }
    for (auto& thread : to_join)
        thread.join();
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
    // A loop ends after ten hops instead of at libcurl's header cap.
    c.easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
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
    // A request begun on https never goes on in clear text. libcurl reads
    // the scheme without regard to case, and guesses no https for a URL
    // without one.
    const bool secure = starts_with_ignoring_case(request.url, "https:");
    c.easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS,
                  static_cast<long>(secure ? CURLPROTO_HTTPS : CURLPROTO_HTTP | CURLPROTO_HTTPS));
#pragma GCC diagnostic pop
    const std::vector<std::string> header_lines = request_header_lines(request);
    internal.stay_on_origin =
        !request.cookies.empty() || !header_lines.empty() ||
        ((request.method == NetMethod::POST || request.method == NetMethod::PUT) &&
         !request.body.empty());
    if (internal.stay_on_origin) {
        // Unparsable: every redirect leaves it.
        const RedirectTarget origin = resolve_url(c, request.url, "");
        internal.origin_host = origin.parsed ? origin.host : "";
        internal.origin_port = origin.parsed ? origin.port : "";
    }
    c.easy_setopt(easy, CURLOPT_WRITEDATA, user);
    c.easy_setopt(easy, CURLOPT_XFERINFODATA, user);
    c.easy_setopt(easy, CURLOPT_PRIVATE, user);
    c.easy_setopt(easy, CURLOPT_IPRESOLVE, static_cast<long>(CURL_IPRESOLVE_WHATEVER));
    if (request.decompress)
        c.easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    c.easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    if (!request.pinned_keys.empty()) {
        const std::string pins = pin_string(request.pinned_keys);
        if (c.easy_setopt(easy, CURLOPT_PINNEDPUBLICKEY, pins.c_str()) != CURLE_OK) {
            LOG_EVENT_LINE(ERROR)
                << "NetQueue: failed to pin certificates... we are slightly less safe.";
        }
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

void NetQueuePrivate::start_action(WorkerState& state,
                                   std::unique_ptr<NetRequestInternal> internal) {
    NetRequestInternal& in = *internal;
    in.name = in.request->display_name();
    LOG_LINE(INFO) << "NetQueue: Starting net action " << in.name;
    in.reset_transfer();
    if (!curl_->loaded) {
        state.unstarted.emplace_back(std::move(internal), "libcurl is not available");
        return;
    }
    CURL* reuse = nullptr;
    if (!state.idle.empty()) {
        reuse = state.idle.back();
        state.idle.pop_back();
    }
    CURL* easy = create_easy(in, reuse);
    if (!easy) {
        state.unstarted.emplace_back(std::move(internal), "Could not create a libcurl transfer");
        return;
    }
    in.easy = easy;
    const CURLMcode added = curl_->multi_add_handle(state.multi, easy);
    if (added != CURLM_OK) {
        state.unstarted.emplace_back(std::move(internal),
                                     "Could not start the libcurl transfer (multi error " +
                                         std::to_string(static_cast<int>(added)) + ")");
        return;
    }
    state.active.emplace(&in, std::move(internal));
}

void NetQueuePrivate::finish_unstarted(std::unique_ptr<NetRequestInternal> internal,
                                       const std::string& reason) {
    const auto request = internal->request;
    const auto name = request->display_name();
    LOG_BREADCRUMB(ERROR, NETWORK)
        << "NetQueue: Action could not start: " << name << " (" << reason << ")";
    set_unstarted_response(request->response, NetResultKind::FAILED, reason);
    // The failure lies in this process, not in the network: a retry would
    // fail the same way at once, so the verdict cannot change the outcome.
    if (const auto handler = request->get_handler())
        handler->finalize(request.get());
    request->response.kind = NetResultKind::FAILED;
    internal.reset();
    request->complete();
}

void NetQueuePrivate::fail_no_connection(WorkerState& state,
                                         std::unique_ptr<NetRequestInternal> internal) {
    const auto request = internal->request;
    LOG_LINE(INFO) << "NetQueue: No connection available for " << request->display_name();
    set_unstarted_response(request->response, NetResultKind::NO_CONNECTION,
                           "No network connection available");
    NetFinalizeResult verdict = NetFinalizeResult::DONE;
    if (const auto handler = request->get_handler())
        verdict = handler->finalize(request.get());
    if (verdict == NetFinalizeResult::RETRY) {
        request->response.reset();
        state.deferred.push_back(std::move(internal));
        return;
    }
    internal.reset();
    request->complete();
}

void NetQueuePrivate::handle_message(WorkerState& state, CURLMsg* message) {
    // libcurl's message dies with the handle's removal: copy what is needed.
    const CURLMSG what = message->msg;
    CURL* const easy = message->easy_handle;
    const CURLcode result = message->data.result;
    if (what != CURLMSG_DONE) {
        LOG_BREADCRUMB(ERROR, NETWORK)
            << "NetQueue: Unrecognized CURL message: " << static_cast<int>(what);
        LOG_EVENT(ERROR) << "Unrecognized CURL message";
        return;
    }
    if (!easy) {
        LOG_BREADCRUMB(ERROR, NETWORK)
            << "NetQueue: CURL message handler called with no handle: " << static_cast<int>(what);
        LOG_EVENT(ERROR) << "CURL message handler called with no handle";
        return;
    }
    char* private_pointer = nullptr;
    curl_->easy_getinfo(easy, CURLINFO_PRIVATE, &private_pointer);
    auto* internal_pointer = reinterpret_cast<NetRequestInternal*>(private_pointer);
    const auto owned = state.active.find(internal_pointer);
    if (owned == state.active.end()) {
        // Not one of ours (cannot happen while every handle comes from
        // start_action); detach it so it cannot report again.
        curl_->multi_remove_handle(state.multi, easy);
        return;
    }
    NetRequestInternal& internal = *owned->second;
    const auto request = internal.request;
    const auto handler = request->get_handler();
    const std::string& name = internal.name;

    char* ip = nullptr;
    if (curl_->easy_getinfo(easy, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip) {
        LOG_LINE(INFO) << "NetQueue: Primary ip: " << ip << ", Host: " << request->host;
    } else {
        LOG_BREADCRUMB(ERROR, NETWORK) << "NetQueue: No ip address available. Error code "
                                       << static_cast<int>(result) << ", Host: " << request->host;
    }
    long status = 0;
    if (curl_->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        status = 0;
    std::string text =
        result == CURLE_OK
            ? std::string()
            : std::string(internal.error_buffer,
                          strnlen(internal.error_buffer, sizeof internal.error_buffer));
    auto classified = classify_transfer(result, status, text, name);
    if (internal.over_limit) {
        // Ended by a callback that counted the reply, not by a handler.
        text = over_limit_message(request->max_response_bytes);
        classified = {NetResultKind::FAILED, "NetQueue: Action failed: " + text + ": " + name};
    } else if (!internal.refused_redirect.empty()) {
        // Ended by the header callback, not by a handler's write.
        text = "Redirect to another host not followed: " + internal.refused_redirect;
        classified = {NetResultKind::FAILED, "NetQueue: Action failed with result \"" + text +
                                                 "\" (" + std::to_string(result) + ") : " + name};
    }
    if (!classified.log_text.empty())
        LOG_BREADCRUMB(INFO, NETWORK) << classified.log_text;
    request->response.status = static_cast<std::int32_t>(status);
    request->response.kind = classified.kind;
    request->response.message = text;
    LOG_LINE(INFO) << "NetQueue: Action finished: " << name;

    if (handler) {
        switch (handler->finalize(request.get())) {
        case NetFinalizeResult::DONE:
            LOG_BREADCRUMB(INFO, NETWORK) << "NetQueue: Action finalized: " << name;
            request->response.kind = NetResultKind::SUCCESS;
            break;
        case NetFinalizeResult::FAILED:
            LOG_BREADCRUMB(INFO, NETWORK) << "NetQueue: Action failed in finalization: " << name;
            request->response.kind = NetResultKind::FAILED;
            break;
        case NetFinalizeResult::RETRY: {
            LOG_BREADCRUMB(INFO, NETWORK) << "NetQueue: Action should retry: " << name;
            request->response.reset();
            set_aside_easy(state, internal);
            internal.reset_transfer();
            auto again = std::move(owned->second);
            state.active.erase(owned);
            std::lock_guard<std::mutex> lock(queue_mutex);
            pending.push_back(std::move(again));
            return;
        }
        default:
            break;
        }
    }
    set_aside_easy(state, internal);
    state.active.erase(owned); // destroys the internal state
    request->complete();
}

void NetQueuePrivate::set_aside_easy(WorkerState& state, NetRequestInternal& internal) {
    CURL* const easy = internal.easy;
    internal.easy = nullptr;
    curl_->multi_remove_handle(state.multi, easy);
    // A reset keeps the handle's cookie store, which holds the request's
    // cookies and any its server set: they must not go out with the next
    // request, so the store is emptied first. The reset itself leaves the
    // list of cookie files to libcurl's cleanup, which a reused handle never
    // reaches (libcurl 7.88 loses it), so that list is dropped as well,
    // which also turns the cookie engine off until the next set-up.
    const char* const no_cookie_file = nullptr;
    if (curl_->easy_setopt(easy, CURLOPT_COOKIELIST, "ALL") != CURLE_OK ||
        curl_->easy_setopt(easy, CURLOPT_COOKIEFILE, no_cookie_file) != CURLE_OK ||
        // Reset now rather than when taken, so that an idle handle points
        // into no finished request (its error buffer, its callbacks' data).
        !curl_->easy_reset(easy)) {
        curl_->easy_cleanup(easy);
        return;
    }
    state.idle.push_back(easy);
}

void NetQueuePrivate::thread_fn() {
    // Threads carry no names on this platform, and no priority is set.
    LOG_BREADCRUMB(INFO, NETWORK) << "NetQueue: worker thread started.";
    WorkerState state;
    state.multi = curl_->multi_init();
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        wakeable_multi_ = state.multi;
    }
    bool done = false;
    while (!done) {
        const bool connected = has_connection();
        // Every free slot is filled in this pass, oldest request first: one
        // wake can finish several transfers, and a slot left empty until the
        // next wake is lost time under latency.
        std::vector<std::unique_ptr<NetRequestInternal>> due;
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            const auto busy = static_cast<std::int64_t>(state.active.size());
            auto free_slots = static_cast<std::int64_t>(max_running) - busy;
            while (free_slots-- > 0 && !pending.empty()) {
                due.push_back(std::move(pending.front()));
                pending.pop_front();
            }
        }
        // The actions run without the lock: they log and may call the
        // handler, and either may reach code that enqueues.
        for (auto& next : due) {
            if (connected)
                start_action(state, std::move(next));
            else
                fail_no_connection(state, std::move(next));
        }
        for (auto& [internal, reason] : state.unstarted)
            finish_unstarted(std::move(internal), reason);
        state.unstarted.clear();
        const bool put_back = !state.deferred.empty();
        if (put_back) {
            std::lock_guard<std::mutex> lock(queue_mutex);
            for (auto& internal : state.deferred)
                pending.push_back(std::move(internal));
        }
        state.deferred.clear();

        while (curl_->multi_perform(state.multi, &state.running) == CURLM_CALL_MULTI_PERFORM) {
        }
        // Read what multi_perform has just finished before waiting: such a
        // transfer makes no more socket activity, so it would otherwise wait
        // for another transfer's activity or for the wait to run out.
        int messages_left = 0;
        while (CURLMsg* message = curl_->multi_info_read(state.multi, &messages_left))
            handle_message(state, message);

        if (state.active.empty()) {
            std::unique_lock<std::mutex> lock(queue_mutex);
            if (!pending.empty()) {
                if (put_back) {
                    // Failed for lack of a connection and put back by their
                    // handlers: without a transfer to watch nothing would slow
                    // the next attempt, so the pass waits its second here; a
                    // push or a stop ends the wait early.
                    wake.wait_for(lock, std::chrono::milliseconds(1000));
                }
                // the next pass starts the next requests
            } else if (stop_requested == 1) {
                stop_requested = 0;
                done = true;
                wakeable_multi_ = nullptr;
                worker_active_ = false;
                ++worker_exits_;
                worker_ended_.notify_all();
            } else {
                while (pending.empty() && stop_requested == 0)
                    wake.wait_for(lock, std::chrono::seconds(30));
            }
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(queue_mutex);
            const bool slot_free = state.active.size() < static_cast<std::size_t>(max_running);
            if (slot_free && !put_back && !pending.empty())
                continue; // refill before waiting
            // A push while the worker waits with a slot free ends the wait.
            wake_on_push_ = slot_free;
        }
        // Ends on socket activity, on libcurl's own timers, or at once when
        // enqueue or stop wakes it.
        curl_->multi_poll(state.multi, nullptr, 0, 1000, nullptr);
    }
    for (CURL* easy : state.idle)
        curl_->easy_cleanup(easy);
    curl_->multi_cleanup(state.multi);
    std::lock_guard<std::mutex> lock(queue_mutex);
    LOG_LINE(INFO) << "NetQueue: Worker thread shutting down.";
}

// ---------------------------------------------------------------------------
// Public face

NetQueue::NetQueue() : NetQueue(NetQueueSettings{}) {}

NetQueue::NetQueue(NetQueueSettings settings)
    : d_(std::make_unique<NetQueuePrivate>(std::move(settings))) {}

NetQueue::NetQueue(std::unique_ptr<NetQueuePrivate> impl) : d_(std::move(impl)) {}

NetQueue::~NetQueue() {
    // Before the implementation goes: a subclass's has_connection() must
    // still be there while the worker finishes.
    if (d_)
        d_->stop();
}

void NetQueue::enqueue(std::shared_ptr<NetRequest> request) {
    if (d_)
        d_->enqueue(std::move(request));
}

void NetQueue::stop() {
    if (d_)
        d_->stop();
}

} // namespace tarvik::net
