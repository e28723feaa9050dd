// The error-report client and its transport (Sentry protocol, version 7).
//
// Two halves, kept apart the way sentry-native keeps request preparation
// apart from its HTTP client:
//  - what to send: SentryClient keeps the recent breadcrumbs in its event
//    template, turns an event text into a SentryEvent document and builds one
//    POST request per event (make_sentry_request), to the store endpoint or,
//    when the settings ask for it, as an envelope to the envelope endpoint;
//  - how the answer is judged: SentryHandler receives the reply on the
//    network queue's worker thread, reads it (parse_sentry_response) and
//    applies the service's back-off: X-Sentry-Rate-Limits on any reply,
//    else Retry-After on 429 and 503.
// The transfer itself belongs to tarvik::net::NetQueue.
//
// Every log line written here is a plain line (no breadcrumb, no event), so
// reporting about error reports never feeds back into the client. The client
// key is never written to a log line.
//
// Lifetime and order. The queue is not owned by the client and must outlive
// every send_event() that can reach it. Install with ScopedSentryClient and
// declare the queue first, so that it is destroyed last:
//
//   tarvik::net::NetQueue queue;
//   SentryClientSettings settings;
//   settings.store_url = url;  settings.key = key;  settings.queue = &queue;
//   auto client = SentryClient::create(std::move(settings));
//   {
//       ScopedSentryClient installed(client);  // fills current_sentry_client
//       LOG_EVENT_LINE(ERROR) << "...";
//   }   // slot cleared, client detached from the queue
//   queue.stop();  // waits for the requests already queued
//
// A statement that copied the client from the slot before it was cleared
// keeps the client alive through its shared pointer; once detached, such a
// late send_event() drops its event instead of touching the queue. Requests
// in flight do not refer to the client: their handlers share the back-off
// state with it, so they may finish after the client is gone.
#pragma once

#include "net/NetHandler.h"
#include "utils/SentryClientSlot.h"
#include "utils/SentryEvent.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::net {
class NetQueue;
class NetRequest;
struct NetResponse;
} // namespace tarvik::net

// The client name sent as User-Agent and in X-Sentry-Auth.
inline constexpr std::string_view sentry_client_name = "sentry-light-native/0.1";
// Time limit of one store request.
inline constexpr std::int32_t sentry_request_timeout_ms = 20000;
// Longest back-off a reply can impose: a forged or broken Retry-After or
// rate limit must not silence reporting for ever.
inline constexpr std::int64_t sentry_max_backoff_seconds = 86400;
// The most of a reply a store request takes in (headers and body each): the
// service answers a stored event with a few dozen bytes, and a reply that
// does not end must not take the process's memory. Nothing is decoded: a
// request offers no compression.
inline constexpr std::int64_t sentry_max_reply_bytes = 64 * 1024;

// Where events go. The service takes both; the store endpoint is the older
// one, the envelope endpoint is what current SDKs post to.
enum class SentryEndpoint : std::int32_t {
    STORE = 0,    // the event document, as JSON, to the store URL
    ENVELOPE = 1, // an envelope holding the event, to ".../api/<project>/envelope/"
};

// Milliseconds since 1970-01-01 UTC. Tests replace the system clock with one
// they move by hand.
using SentryClock = std::function<std::int64_t()>;

// What a client shares with the handlers of its requests. Created by the
// client; handlers keep it alive, so a reply may arrive after the client has
// gone. All counters are atomic: the worker thread writes, anyone reads.
struct SentryTransportState {
    // Milliseconds since 1970 up to which nothing is sent and arriving reply
    // data is aborted; 0 until the first rate-limit answer. Written only by
    // SentryHandler::finalize, each answer overwriting the last.
    std::atomic<std::int64_t> backoff_until{0};
    // Requests that finalize judged DONE / FAILED.
    std::atomic<std::uint64_t> delivered{0};
    std::atomic<std::uint64_t> failed{0};
    // Set before the state is shared, never changed afterwards; empty means
    // current_time_milliseconds().
    SentryClock clock;

    std::int64_t now_ms() const { return clock ? clock() : current_time_milliseconds(); }
};

// "Sentry sentry_version=7, sentry_key=KEY, sentry_client=CLIENT".
std::string build_auth_header(std::string_view key, std::string_view client_name);

// True when the service's reply to a stored event is usable: a JSON object
// whose "id" (if present) is a string. Members other than "id" are accepted
// with a warning line each; every other problem is logged as an error line.
bool parse_sentry_response(std::string_view body);

// The back-off a 429 or 503 response asks for through Retry-After (the name
// in any letter case), in seconds: 60 without a usable header (empty, or a
// value that atof() reads as NaN); for an HTTP date, the time from now_ms to
// it; otherwise the value rounded half up and truncated toward zero. Kept
// within -86400..86400 (an infinite or overflowing value becomes one day;
// negative values mean no back-off).
std::int64_t sentry_retry_after_seconds(const tarvik::net::NetResponse& response,
                                        std::int64_t now_ms);

// An HTTP date (IMF-fixdate, RFC 850 or asctime form, as HTTP asks a
// recipient to accept) as milliseconds since 1970; nullopt for anything else.
std::optional<std::int64_t> parse_http_date(std::string_view text);

// What an X-Sentry-Rate-Limits value ("retry_after:categories:scope:...",
// entries separated by commas, categories by semicolons, no categories
// meaning all) says about sending events.
struct SentryRateLimits {
    // At least one entry could be read; an unreadable header counts as absent.
    bool readable = false;
    // The longest limit, in seconds (at most one day), of the entries for the
    // "error" or "default" category or for all categories; nullopt when only
    // other categories (transactions, sessions, ...) are limited.
    std::optional<std::int64_t> event_seconds;
};
SentryRateLimits parse_sentry_rate_limits(std::string_view value);

// Receives one store request's reply on the queue's worker thread. Never asks
// for a retry: an event is sent at most once.
class SentryHandler : public tarvik::net::NetHandler {
public:
    explicit SentryHandler(std::shared_ptr<SentryTransportState> state);

    // DONE for a usable success reply, FAILED otherwise (logged). Sets the
    // back-off for 429 and 503.
    tarvik::net::NetFinalizeResult finalize(tarvik::net::NetRequest* request) override;
    // Keeps the chunk; asks the queue to abort the transfer while a back-off
    // is running. Always 0.
    std::int32_t on_data(tarvik::net::NetRequest* request, const char* data,
                         std::uint32_t length) override;

    // The reply body received so far (worker thread only, or after completion).
    const std::string& reply_body() const { return reply_body_; }

private:
    std::shared_ptr<SentryTransportState> state_;
    std::string reply_body_;
};

// The POST request for one event, without its body: url, method, content
// type (JSON for the store endpoint, the envelope type for the envelope
// endpoint), time limit, reply limit (sentry_max_reply_bytes), user agent,
// X-Sentry-Auth, and a SentryHandler bound to `state`.
std::shared_ptr<tarvik::net::NetRequest>
make_sentry_request(const std::string& url, const std::string& key,
                    std::shared_ptr<SentryTransportState> state,
                    SentryEndpoint endpoint = SentryEndpoint::STORE);

// The user's home folder and how text the client keeps or sends writes it:
// paths under it carry the user's name, which stays on the machine. On
// POSIX $HOME as "~", on Windows %USERPROFILE% as "%USERPROFILE%".
struct SentryHomeFolder {
    std::string path;       // UTF-8; empty: nothing is replaced
    std::string written_as; // what stands in its place
};
// The current user's (from the environment); an empty path when there is
// none, or when it is a root folder, which would stand for every path.
SentryHomeFolder sentry_home_folder();
// `text` with each occurrence of home.path that names the folder itself or
// a path below it written as home.written_as: the occurrence must not be
// part of a longer name ("/home/al" is not replaced in "/home/alice", nor
// in "/x/home/al"). Trailing separators of the path do not matter; on
// Windows letter case and the kind of slash do not either.
std::string hide_home_folder(std::string_view text, const SentryHomeFolder& home);

// What a client hands over, in place of queueing it, when its settings ask
// for that (SentryClientSettings::hand_over).
struct SentryEventHandOver {
    std::shared_ptr<tarvik::net::NetRequest> request; // ready to be queued
    std::string event_id;                             // the event's, as in the body
    // A back-off is running: the request must not go out before
    // backoff_until has passed.
    bool backed_off = false;
};

// Everything a client is created with. The members of the base go into
// every event; an empty release counts as none.
struct SentryClientSettings : SentryEventSettings {
    // "http://" or "https://" URL of the store endpoint. With ENVELOPE it
    // must read ".../api/<project>/store/": the client posts to the envelope
    // endpoint beside it and names the project's DSN in each envelope.
    std::string store_url;
    SentryEndpoint endpoint = SentryEndpoint::STORE;
    std::string key;                        // public client key: letters and digits only
    tarvik::net::NetQueue* queue = nullptr; // not owned; must outlive the client's use
    bool enabled = true;
    std::vector<std::string> masked_texts; // replaced by "..." in everything kept or sent
    // Written as home_folder.written_as in everything kept or sent, after
    // the masked texts; an empty path keeps paths as they are.
    SentryHomeFolder home_folder = sentry_home_folder();
    // Empty: each event's request goes to the queue, and none is made while
    // a back-off runs. Set: each event's request comes here instead, also
    // while a back-off runs (then marked so), for a caller that keeps
    // events until they are delivered. Called on the logging thread, with
    // the client's queue lock shared (detach_queue waits for it); it must
    // not throw, and may log plain lines only (LOG_LINE), nothing that
    // reaches a client.
    std::function<void(SentryEventHandOver)> hand_over;

    SentryClock clock; // empty: the system clock
};

enum class SentryClientError : std::int32_t {
    NONE = 0,
    NO_QUEUE = 1,          // settings.queue is null
    INVALID_STORE_URL = 2, // not http(s), or holds blanks or control characters
    INVALID_KEY = 3,       // empty, or holds anything but ASCII letters and digits
    // ENVELOPE asked for, but the store URL does not end in "/api/<project>/store/"
    INVALID_ENVELOPE_URL = 4,
};

// The envelope endpoint beside a store URL ".../api/<project>/store/", and
// the DSN ("scheme://KEY@host/<prefix>/<project>") the envelope names; both
// empty when the URL has not that form.
struct SentryEnvelopeTarget {
    std::string url;
    std::string dsn;
};
SentryEnvelopeTarget sentry_envelope_target(std::string_view store_url, std::string_view key);

// Reports breadcrumbs and error events of the log statements to the service.
// Thread-safe: any logging thread may call it. Its locks (mask, event, queue)
// are never held together with each other or with a logging lock, except that
// the queue lock is held while NetQueue::enqueue runs.
class SentryClient : public SentryClientInterface {
public:
    // Null, with *error set, when the settings cannot work. The key must not
    // be able to change the header it is sent in, hence its narrow form.
    static std::shared_ptr<SentryClient> create(SentryClientSettings settings,
                                                SentryClientError* error = nullptr);

    SentryClient(const SentryClient&) = delete;
    SentryClient& operator=(const SentryClient&) = delete;

    // Keeps the breadcrumb (message masked) in the event template: at most
    // the latest 300, whether or not sending is on.
    void add_breadcrumb(SentryBreadcrumb breadcrumb) override;
    // Builds one event from a log text and queues its request (or hands it
    // over, see SentryClientSettings::hand_over), unless sending is off, a
    // back-off is running (without hand_over), or the client was detached. The
    // event carries the origin's level (one the service does not know
    // reports as "error") and time (the time of the send when it is 0).
    void send_event(std::string_view text, const SentryEventOrigin& origin) override;
    // An error event at the time of the send.
    void send_event(std::string_view text) { send_event(text, SentryEventOrigin{}); }

    // text with every occurrence of each non-empty masked text replaced by
    // "...", the entries applied in order, and then the home folder hidden
    // (hide_home_folder).
    std::string mask_text(std::string_view text) const;

    void set_enabled(bool enabled) { enabled_.store(enabled); }
    bool enabled() const { return enabled_.load(); }
    void set_masked_texts(std::vector<std::string> masked_texts);

    // From here on send_event() drops every event; waits for a send_event()
    // that is handing its request to the queue right now. Idempotent.
    void detach_queue();

    std::int64_t backoff_until() const { return state_->backoff_until.load(); }
    std::uint64_t delivered_events() const { return state_->delivered.load(); }
    std::uint64_t failed_events() const { return state_->failed.load(); }
    // The back-off and counters this client shares with its requests'
    // handlers, for other requests that must keep the same back-off.
    std::shared_ptr<SentryTransportState> transport_state() const { return state_; }
    // A copy of the event template, taken under the event lock.
    SentryEvent event_template() const;

private:
    // `destination`: the store URL, or for envelopes sentry_envelope_target().
    SentryClient(SentryClientSettings settings, SentryEnvelopeTarget destination);

    const std::string key_;
    const SentryEndpoint endpoint_;
    const std::string url_; // where the requests go
    const std::string dsn_; // named in envelopes
    std::atomic<bool> enabled_;
    tarvik::net::NetQueue* queue_; // guarded by queue_lock_
    std::shared_ptr<SentryTransportState> state_;
    SentryEvent event_template_;
    mutable std::mutex event_lock_;
    std::vector<std::string> masked_texts_;
    mutable std::mutex mask_lock_;
    const SentryHomeFolder home_folder_;
    const std::function<void(SentryEventHandOver)> hand_over_;
    // Shared while a request is handed to the queue, exclusive to detach.
    std::shared_mutex queue_lock_;
};

// Installs a client in current_sentry_client for the lifetime of this object.
// On destruction it clears the slot (if it still holds this client) and
// detaches the client from its queue; the queue may be destroyed after that.
// One installer at a time: the slot has no compare-and-clear.
class ScopedSentryClient {
public:
    explicit ScopedSentryClient(std::shared_ptr<SentryClient> client);
    ~ScopedSentryClient();
    ScopedSentryClient(const ScopedSentryClient&) = delete;
    ScopedSentryClient& operator=(const ScopedSentryClient&) = delete;

    // Uninstalls early; the destructor then does nothing more.
    void reset();
    SentryClient* get() const { return client_.get(); }

private:
    std::shared_ptr<SentryClient> client_;
};
