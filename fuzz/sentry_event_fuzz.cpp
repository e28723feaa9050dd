// Arbitrary log texts and masked texts through SentryClient::send_event: the
// culprit and message cut from the text, the masking, and the event document
// built from them. The client's queue is detached, so every event is built
// in full and then dropped: nothing is sent. Also the Retry-After and
// X-Sentry-Rate-Limits values of a reply, which arrive from the network.
#include "logging/LogSystem.h"
#include "net/NetQueue.h"
#include "net/NetRequest.h"
#include "utils/SentryAPI.h"
// Last: on Windows curl.h brings in <windows.h>, whose type names (INT32,
// FLOAT, ...) the component primitives of SentryAPI.h would shadow.
#include "net/curl_binding.h"

#include "fuzz_require.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tarvik::fuzz::require;

// What mask_text promises: each non-empty entry in turn, every occurrence
// left to right, the search going on after the inserted "...".
std::string reference_mask(std::string text, const std::vector<std::string>& entries) {
    for (const auto& entry : entries) {
        if (entry.empty())
            continue;
        std::string out;
        std::size_t from = 0;
        for (std::size_t at; (at = text.find(entry, from)) != std::string::npos;) {
            out.append(text, from, at - from);
            out += "...";
            from = at + entry.size();
        }
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

struct Fixture {
    Fixture() {
        // Lines must not pile up in the start-up handler for the whole run.
        if (const auto system = logging::log_system())
            system->set_handler([](std::string_view) {});
        tarvik::net::NetQueueSettings settings;
        // Not loaded: even a request that slipped through could not start.
        settings.curl = std::make_shared<tarvik::net::curl_binding>();
        queue = std::make_unique<tarvik::net::NetQueue>(std::move(settings));
        SentryClientSettings client_settings;
        client_settings.store_url = "http://127.0.0.1:9/api/1/store/";
        client_settings.key = "0123456789abcdef";
        client_settings.queue = queue.get();
        client = SentryClient::create(std::move(client_settings));
        require(client != nullptr);
        client->detach_queue();
    }
    std::unique_ptr<tarvik::net::NetQueue> queue;
    std::shared_ptr<SentryClient> client;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture fixture;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Masked texts before the first NUL, separated by newlines; the log text
    // after it (the whole input when there is no NUL).
    std::vector<std::string> masked;
    std::string_view text = input;
    if (const auto nul = input.find('\0'); nul != std::string_view::npos) {
        std::string_view list = input.substr(0, nul);
        text = input.substr(nul + 1);
        // At most four: each entry may match the "..." that the ones before
        // it left, so the text can grow threefold per entry (a cost of the
        // documented order, not a fault the target should keep finding).
        while (masked.size() < 4) {
            const auto end = list.find('\n');
            masked.emplace_back(list.substr(0, end));
            if (end == std::string_view::npos)
                break;
            list.remove_prefix(end + 1);
        }
    }
    fixture.client->set_masked_texts(masked);
    const std::string masked_text = fixture.client->mask_text(text);
    require(masked_text == reference_mask(std::string(text), masked));

    fixture.client->send_event(text);
    const SentryEvent event = fixture.client->event_template();
    // The culprit is cut from the text as logged, before the first "]".
    require(std::string_view(text).find(event.culprit) != std::string_view::npos);
    require(event.culprit.find(']') == std::string::npos);
    require(event.message.has_value());
    require(event.message->size() <= event.culprit.size() + 1 + masked_text.size());
    (void)event_to_json_text(event);

    tarvik::net::NetResponse response;
    response.headers["retry-after"] = std::string(text);
    const std::int64_t seconds = sentry_retry_after_seconds(response, 1'767'225'600'000);
    require(seconds >= -sentry_max_backoff_seconds && seconds <= sentry_max_backoff_seconds);
    const SentryRateLimits limits = parse_sentry_rate_limits(text);
    require(limits.readable || !limits.event_seconds);
    require(limits.event_seconds.value_or(0) >= 0 &&
            limits.event_seconds.value_or(0) <= sentry_max_backoff_seconds);
    (void)parse_http_date(text);
    return 0;
}
