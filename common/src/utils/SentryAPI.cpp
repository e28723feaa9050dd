#include "utils/SentryAPI.h"

#include "logging/Log.h"
#include "net/NetQueue.h"
#include "net/NetRequest.h"
#include "utils/Component.h"

#include <cmath>
#include <cstdlib>
#include <utility>

using tarvik::net::NetFinalizeResult;
using tarvik::net::NetMethod;
using tarvik::net::NetQueue;
using tarvik::net::NetRequest;
using tarvik::net::NetResponse;
using tarvik::net::NetResultKind;

namespace {

constexpr std::int64_t default_backoff_seconds = 60;

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool valid_store_url(std::string_view url) {
    std::size_t scheme = 0;
    if (starts_with_ignoring_case(url, "https://"))
        scheme = 8;
    else if (starts_with_ignoring_case(url, "http://"))
        scheme = 7;
    else
        return false;
    if (url.size() == scheme)
        return false;
    // A blank or control character would let the text become something
    // other than the one URL it claims to be.
    for (char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return false;
    }
    return true;
}

// The key ends up inside a header line: nothing in it may end the line or
// start another auth field.
bool valid_key(std::string_view key) {
    if (key.empty())
        return false;
    for (char c : key) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit)
            return false;
    }
    return true;
}

// The source location between the prefix's last ": " and its first "]", as
// in "[Error: 2026-01-02 03:04:05.1234567: File.cpp(12)] words".
std::string culprit_of(std::string_view text) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos)
        return {};
    const std::size_t separator = text.rfind(": ", close);
    if (separator == std::string_view::npos || separator + 2 >= close)
        return {};
    return std::string(text.substr(separator + 2, close - separator - 2));
}

// The culprit and the statement's own words, without level and time.
std::string message_of(const std::string& masked, const std::string& culprit) {
    std::string message = masked.empty() ? culprit : masked;
    const std::size_t close = masked.find(']');
    if (close != std::string::npos) {
        const std::string rest = close + 2 <= masked.size() ? masked.substr(close + 2) : "";
        if (!rest.empty())
            message = culprit + " " + rest;
    }
    return message;
}

} // namespace

std::string build_auth_header(std::string_view key, std::string_view client_name) {
    std::string header = "Sentry sentry_version=";
    header += "7";
    header += ", ";
    header += "sentry_key=";
    header += key;
    header += ", ";
    header += "sentry_client=";
    header += client_name;
    return header;
}

bool parse_sentry_response(std::string_view body) {
    ErrorContext root("Deserializing account response");
    const Json::Value value = parse_json_text(body, root);
    SentryResponse response;
    component_read(response, value, root);

    const std::string& unknown_key = component_error_text(ComponentError::UNKNOWN_KEY);
    bool usable = true;
    for (const auto& [path, message] : root.errors()) {
        if (message == unknown_key) {
            LOG_LINE(WARNING) << path << ": " << message;
        } else {
            LOG_LINE(ERROR) << path << ": " << message;
            usable = false;
        }
    }
    return usable;
}

std::int64_t sentry_retry_after_seconds(const NetResponse& response) {
    const auto header = response.headers.find("retry-after");
    if (header == response.headers.end() || header->second.empty())
        return default_backoff_seconds;
    // Read as atof reads: blanks before the number and the line end kept
    // after it are skipped, and text that starts with no number reads as 0.
    // strtod rather than atof itself: MinGW maps strtod to its C99 one, while
    // the atof of Windows' C runtime reads neither hex nor "inf" and "nan".
    const double value = std::strtod(header->second.c_str(), nullptr);
    if (std::isnan(value))
        return default_backoff_seconds;
    // Clamp before converting: a double beyond the int64 range (or infinite)
    // has no defined conversion.
    const auto limit = static_cast<double>(sentry_max_backoff_seconds);
    if (value > limit)
        return sentry_max_backoff_seconds;
    if (value < -limit)
        return -sentry_max_backoff_seconds;
    return static_cast<std::int64_t>(value + 0.5);
}

SentryHandler::SentryHandler(std::shared_ptr<SentryTransportState> state)
    : state_(std::move(state)) {}

NetFinalizeResult SentryHandler::finalize(NetRequest* request) {
    const NetResponse& response = request->response;
    if (response.kind == NetResultKind::SUCCESS) {
        if (parse_sentry_response(reply_body_)) {
            state_->delivered.fetch_add(1);
            return NetFinalizeResult::DONE;
        }
        LOG_LINE(ERROR) << "Deserialization failed";
        state_->failed.fetch_add(1);
        return NetFinalizeResult::FAILED;
    }

    switch (response.status) {
    case 413:
        LOG_LINE(ERROR) << "Payload too large response.";
        break;
    case 429:
    case 503: {
        const std::int64_t seconds = sentry_retry_after_seconds(response);
        state_->backoff_until.store(state_->now_ms() + seconds * 1000);
        LOG_LINE(INFO) << "Rate limiting activated (" << response.status
                       << "). Instructed to back off for " << seconds << " seconds.";
        break;
    }
    default:
        LOG_LINE(ERROR) << response.status << " " << response.message;
        break;
    }
    state_->failed.fetch_add(1);
    return NetFinalizeResult::FAILED;
}

std::int32_t SentryHandler::on_data(NetRequest* request, const char* data, std::uint32_t length) {
    if (state_->backoff_until.load() >= state_->now_ms())
        request->abort_requested.exchange(1);
    reply_body_.append(data, length);
    return 0;
}

std::shared_ptr<NetRequest> make_sentry_request(const std::string& store_url,
                                                const std::string& key,
                                                std::shared_ptr<SentryTransportState> state) {
    auto request = NetRequest::create(store_url);
    request->method = NetMethod::POST;
    request->set_content_type("application/json");
    request->timeout_ms = sentry_request_timeout_ms;
    request->user_agent = std::string(sentry_client_name);
    request->headers["X-Sentry-Auth"] = build_auth_header(key, sentry_client_name);
    request->set_handler(std::make_shared<SentryHandler>(std::move(state)));
    return request;
}

std::shared_ptr<SentryClient> SentryClient::create(SentryClientSettings settings,
                                                   SentryClientError* error) {
    SentryClientError problem = SentryClientError::NONE;
    if (settings.queue == nullptr)
        problem = SentryClientError::NO_QUEUE;
    else if (!valid_store_url(settings.store_url))
        problem = SentryClientError::INVALID_STORE_URL;
    else if (!valid_key(settings.key))
        problem = SentryClientError::INVALID_KEY;
    if (error)
        *error = problem;
    if (problem != SentryClientError::NONE)
        return nullptr;
    return std::shared_ptr<SentryClient>(new SentryClient(std::move(settings)));
}

SentryClient::SentryClient(SentryClientSettings settings)
    : key_(std::move(settings.key)), store_url_(std::move(settings.store_url)),
      enabled_(settings.enabled), queue_(settings.queue),
      state_(std::make_shared<SentryTransportState>()),
      masked_texts_(std::move(settings.masked_texts)) {
    state_->clock = std::move(settings.clock);
    event_template_.release = std::move(settings.release);
    event_template_.platform = std::move(settings.platform);
    event_template_.tags = std::move(settings.tags);
    event_template_.extra = std::move(settings.extra);
}

std::string SentryClient::mask_text(std::string_view text) const {
    static constexpr std::string_view replacement = "...";
    std::string result(text);
    // The lock is held to the end, so the list is walked in place.
    std::lock_guard<std::mutex> guard(mask_lock_);
    for (const std::string& entry : masked_texts_) {
        if (entry.empty())
            continue;
        std::size_t position = 0;
        while ((position = result.find(entry, position)) != std::string::npos) {
            result.replace(position, entry.size(), replacement);
            // Past the inserted dots, so an entry found inside them cannot
            // match again and again.
            position += replacement.size();
        }
    }
    return result;
}

void SentryClient::set_masked_texts(std::vector<std::string> masked_texts) {
    std::lock_guard<std::mutex> guard(mask_lock_);
    masked_texts_ = std::move(masked_texts);
}

void SentryClient::add_breadcrumb(SentryBreadcrumb breadcrumb) {
    try {
        std::string masked = mask_text(breadcrumb.message);
        std::lock_guard<std::mutex> guard(event_lock_);
        breadcrumb.message = std::move(masked);
        event_template_.append_breadcrumb(std::move(breadcrumb));
    } catch (...) {
        // Out of memory: the breadcrumb is lost, the statement goes on.
    }
}

void SentryClient::send_event(std::string_view text) {
    try {
        if (!enabled_.load())
            return;
        if (state_->now_ms() <= state_->backoff_until.load())
            return;

        auto request = make_sentry_request(store_url_, key_, state_);
        const std::string masked = mask_text(text);
        // The culprit is cut from the text as logged: it is the statement's
        // own source location, which masking must not shift.
        std::string culprit = culprit_of(text);
        std::string message = message_of(masked, culprit);
        {
            std::lock_guard<std::mutex> guard(event_lock_);
            event_template_.reset_for_send();
            event_template_.culprit = std::move(culprit);
            event_template_.message = std::move(message);
            request->body = event_to_json_text(event_template_);
        }

        // Held across enqueue so that detach_queue() cannot return while the
        // queue is still being handed a request. enqueue only takes the
        // queue's own lock and never logs, so this cannot come back here.
        std::shared_lock<std::shared_mutex> guard(queue_lock_);
        if (queue_ != nullptr)
            queue_->enqueue(std::move(request));
    } catch (...) {
        // The random source failed or memory ran out: the event is dropped,
        // as a send_event must never throw at the statement that logged.
    }
}

void SentryClient::detach_queue() {
    std::unique_lock<std::shared_mutex> guard(queue_lock_);
    queue_ = nullptr;
}

SentryEvent SentryClient::event_template() const {
    std::lock_guard<std::mutex> guard(event_lock_);
    return event_template_;
}

ScopedSentryClient::ScopedSentryClient(std::shared_ptr<SentryClient> client)
    : client_(std::move(client)) {
    if (client_)
        current_sentry_client::set(client_);
}

ScopedSentryClient::~ScopedSentryClient() {
    reset();
}

void ScopedSentryClient::reset() {
    if (!client_)
        return;
    const SentryClientInterface* ours = client_.get();
    if (current_sentry_client::get().get() == ours)
        current_sentry_client::set(nullptr);
    client_->detach_queue();
    client_.reset();
}
