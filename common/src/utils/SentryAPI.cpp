#include "utils/SentryAPI.h"

#include "logging/Log.h"
#include "net/NetQueue.h"
#include "net/NetRequest.h"
#include "utils/Component.h"

#include <date/date.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

using tarvik::net::NetFinalizeResult;
using tarvik::net::NetMethod;
using tarvik::net::NetQueue;
using tarvik::net::NetRequest;
using tarvik::net::NetResponse;
using tarvik::net::NetResultKind;

namespace {

// The wait used when a 429 or 503 reply names no readable limits and its Retry-After is missing,
// empty or not a number.
constexpr std::int64_t default_backoff_seconds = 60;
constexpr std::string_view rate_limits_header = "X-Sentry-Rate-Limits";

// Returns a view into the caller's text, not a copy, so the text must outlive the result. Text
// made only of blanks comes back empty.
std::string_view trim_blanks(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The level names the service accepts; anything else reports as an error.
std::string_view accepted_level(std::string_view level) {
    // The match is exact and case-sensitive: "warning" is kept, while "Warning" falls through to
    // "error". The returned views point at string literals, so they stay valid after the argument
    // is gone.
    for (std::string_view name : {"fatal", "error", "warning", "info", "debug"})
        if (level == name)
            return name;
    return "error";
}

// Turns a wait in seconds into a whole number within plus or minus the maximum. The value must not
// be NaN: both comparisons would be false for it and the conversion undefined, so the caller sorts
// NaN out first.
std::int64_t clamp_backoff(double seconds) {
    // Clamp before converting: a double beyond the int64 range (or infinite)
    // has no defined conversion.
    const auto limit = static_cast<double>(sentry_max_backoff_seconds);
    if (seconds > limit)
        return sentry_max_backoff_seconds;
    if (seconds < -limit)
        return -sentry_max_backoff_seconds;
    // Adding a half before the truncation rounds a positive wait to the nearest second: 1.5
    // becomes 2, and 1.4 becomes 1.
    return static_cast<std::int64_t>(seconds + 0.5);
}

// One entry's "retry_after": decimal digits, a fraction being dropped as the
// SDKs' integer parsers drop it; at most one day.
std::optional<std::int64_t> rate_limit_seconds(std::string_view text) {
    const std::size_t dot = text.find('.');
    // Without a dot, substr takes the whole text. "60.7" gives 60, while ".5" has no whole part
    // and is refused.
    const std::string_view whole = text.substr(0, dot);
    if (whole.empty())
        return std::nullopt;
    std::int64_t seconds = 0;
    for (char c : whole) {
        if (c < '0' || c > '9')
            return std::nullopt;
        // Capping at each digit keeps a long run of digits from overflowing. The loop still goes
        // on to the end, so a stray character after the cap was reached makes the entry unreadable
        // all the same.
        seconds = std::min<std::int64_t>(seconds * 10 + (c - '0'), sentry_max_backoff_seconds);
    }
    // The fraction adds nothing to the result but must be well formed: "60." and "60.x" are
    // refused.
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        if (fraction.empty() || fraction.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
    }
    return seconds;
}

// Returns 1 to 12, or 0 for an unknown name, which parse_http_date takes as a failed parse. The
// case must match exactly.
int month_number(std::string_view name) {
    static constexpr std::array<std::string_view, 12> months = {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < months.size(); ++i)
        if (name == months[i])
            return static_cast<int>(i) + 1;
    return 0;
}

// Checks only that the name is a weekday in the wanted form; it isn't compared with the date
// beside it.
bool known_day_name(std::string_view name, bool long_form) {
    static constexpr std::array<std::string_view, 7> days = {"Mon", "Tue", "Wed", "Thu",
                                                             "Fri", "Sat", "Sun"};
    static constexpr std::array<std::string_view, 7> long_days = {
        "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
    const auto& table = long_form ? long_days : days;
    return std::find(table.begin(), table.end(), name) != table.end();
}

// Converts a UTC date and time to milliseconds since 1970-01-01, or gives nothing if a field is
// out of range. For 1970-01-02 00:00:01, days is 1, so the result is 1 * 24 * 60 * 60,000 + 1,000
// = 86,401,000.
std::optional<std::int64_t> civil_milliseconds(int year, int month, int day, int hour, int minute,
                                               int second) {
    const date::year_month_day ymd{date::year{year}, date::month{static_cast<unsigned>(month)},
                                   date::day{static_cast<unsigned>(day)}};
    // 60 admits a leap second, which HTTP dates may carry.
    if (!ymd.ok() || hour > 23 || minute > 59 || second > 60 || hour < 0 || minute < 0 ||
        second < 0)
        return std::nullopt;
    const auto days = date::sys_days{ymd}.time_since_epoch().count();
    // The day count is widened to 64 bits before the multiplications, since present-day
    // milliseconds don't fit in 32 bits. A second of 60 simply lands on the start of the next
    // minute.
    return ((static_cast<std::int64_t>(days) * 24 + hour) * 60 + minute) * 60'000 +
           static_cast<std::int64_t>(second) * 1000;
}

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
    // A bare scheme with nothing behind it names no host.
    if (url.size() == scheme)
        return false;
    // A blank or control character would let the text become something
    // other than the one URL it claims to be.
    for (char c : url) {
        // The cast matters where char is signed: bytes from 0x80 up would be negative there and
        // would wrongly count as control characters.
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
    // The colons within the time have no blank after them, so the last ": " before the bracket is
    // the one ahead of the location. The example above yields "File.cpp(12)".
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos)
        return {};
    const std::size_t separator = text.rfind(": ", close);
    // An empty location, as in "[Error: ]", counts as none. The same test keeps the length
    // computed below from wrapping around.
    if (separator == std::string_view::npos || separator + 2 >= close)
        return {};
    return std::string(text.substr(separator + 2, close - separator - 2));
}

// The culprit and the statement's own words, without level and time.
std::string message_of(const std::string& masked, const std::string& culprit) {
    // The fallback when no words follow a bracket: the whole masked text, or the culprit if that
    // text is empty.
    std::string message = masked.empty() ? culprit : masked;
    const std::size_t close = masked.find(']');
    if (close != std::string::npos) {
        // Skips the bracket and the blank after it, so the example above becomes "File.cpp(12)
        // words". The size test is needed because substr throws when its start lies beyond the
        // end, as it would for text that ends in "]".
        const std::string rest = close + 2 <= masked.size() ? masked.substr(close + 2) : "";
        if (!rest.empty())
            message = culprit + " " + rest;
    }
    return message;
}

// A byte that can continue a file or user name: an occurrence of the home
// folder next to one is part of another name.
bool name_byte(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-' || byte >= 0x80;
}

char folded(char c, bool fold) {
    if (!fold)
        return c;
    if (c == '\\')
        return '/';
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string hide_home_folder(std::string_view text, const SentryHomeFolder& home) {
    std::string_view folder = home.path;
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
        folder.remove_suffix(1);
    // A root ("/", a drive "C:") would stand for every path of the machine.
    if (folder.size() < 2 || (folder.size() == 2 && folder[1] == ':'))
        return std::string(text);
    // A Windows folder ("C:\Users\alice") is matched as Windows compares
    // names; a POSIX one byte for byte.
    const bool fold = folder[1] == ':' || folder.find('\\') != std::string_view::npos;
    std::string result;
    std::size_t copied = 0;
    for (std::size_t i = 0; i + folder.size() <= text.size();) {
        std::size_t n = 0;
        while (n < folder.size() && folded(text[i + n], fold) == folded(folder[n], fold))
            ++n;
        const std::size_t end = i + n;
        if (n == folder.size() && (i == 0 || !name_byte(text[i - 1])) &&
            (end == text.size() || !name_byte(text[end]))) {
            result.append(text.substr(copied, i - copied));
            result += home.written_as;
            copied = end;
            i = end;
        } else {
            ++i;
        }
    }
    result.append(text.substr(copied));
    return result;
}

// Joins the fields with commas, giving for key "abc" and client "x" the text "Sentry
// sentry_version=7, sentry_key=abc, sentry_client=x". The key isn't checked here;
// SentryClient::create does that through valid_key.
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

// Tells whether the reply reads as a SentryResponse. The values read are dropped; the verdict
// rests on the errors gathered in root by the two reading steps.
bool parse_sentry_response(std::string_view body) {
    ErrorContext root("Deserializing account response");
    const Json::Value value = parse_json_text(body, root);
    SentryResponse response;
    component_read(response, value, root);

    const std::string& unknown_key = component_error_text(ComponentError::UNKNOWN_KEY);
    bool usable = true;
    for (const auto& [path, message] : root.errors()) {
        // A key this code doesn't know is only worth a warning, so a service that adds fields to
        // its reply doesn't turn deliveries into failures. Any other error makes the reply
        // unusable.
        if (message == unknown_key) {
            LOG_LINE(WARNING) << path << ": " << message;
        } else {
            LOG_LINE(ERROR) << path << ": " << message;
            usable = false;
        }
    }
    return usable;
}

std::optional<std::int64_t> parse_http_date(std::string_view text) {
    // sscanf wants a terminated string; a date is short, anything longer is
    // not one.
    char buffer[64];
    // One byte is kept for the terminator, so at most 63 characters pass.
    if (text.empty() || text.size() >= sizeof buffer)
        return std::nullopt;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    const int length = static_cast<int>(text.size());

    // Each array is one larger than the widest scan width used on it, 9 and 3 letters, to hold the
    // terminator sscanf writes.
    char day_name[10] = {};
    char month_name[4] = {};
    // sscanf counts its seven fields even if the closing "GMT" fails to match. Only %n, reached
    // after the whole pattern matched, sets used, so comparing it with length rejects both a
    // missing "GMT" and trailing text.
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
    if (std::sscanf(buffer, "%3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", day_name, &day,
                    month_name, &year, &hour, &minute, &second, &used) == 7 &&
        used == length && known_day_name(day_name, false)) {
        if (const int month = month_number(month_name))
            return civil_milliseconds(year, month, day, hour, minute, second);
        return std::nullopt;
    }
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year from 70 on
    // is of the last century (HTTP's rule of fifty years ahead, simplified).
    used = 0;
    // The reset just above keeps a position stored by the first pattern from passing for a match
    // of this one.
    if (std::sscanf(buffer, "%9[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", day_name, &day,
                    month_name, &year, &hour, &minute, &second, &used) == 7 &&
        used == length && known_day_name(day_name, true)) {
        // So 94 becomes 1994 and 06 becomes 2006.
        if (const int month = month_number(month_name))
            return civil_milliseconds(year + (year < 70 ? 2000 : 1900), month, day, hour, minute,
                                      second);
        return std::nullopt;
    }
    // asctime: "Sun Nov  6 08:49:37 1994".
    used = 0;
    // %2d skips leading blanks, which covers the padding before a one-digit day. The year comes
    // last here, and there is no "GMT" to match.
    if (std::sscanf(buffer, "%3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", day_name, month_name,
                    &day, &hour, &minute, &second, &year, &used) == 7 &&
        used == length && known_day_name(day_name, false)) {
        if (const int month = month_number(month_name))
            return civil_milliseconds(year, month, day, hour, minute, second);
    }
    return std::nullopt;
}

// Returns the wait in seconds that Retry-After asks for, trying it as a date first and then as a
// number.
std::int64_t sentry_retry_after_seconds(const NetResponse& response, std::int64_t now_ms) {
    const std::string* header = response.find_header("Retry-After");
    if (header == nullptr || header->empty())
        return default_backoff_seconds;
    // A deadline 1,500 ms ahead gives 1.5 and so 2 seconds. A date well in the past gives a
    // negative wait, which puts the back-off deadline behind the present and holds nothing up.
    if (const auto deadline = parse_http_date(trim_blanks(*header)))
        return clamp_backoff(static_cast<double>(*deadline - now_ms) / 1000.0);
    // Read as atof reads: blanks before the number and the line end kept
    // after it are skipped, and text that starts with no number reads as 0.
    // strtod rather than atof itself: MinGW maps strtod to its C99 one, while
    // the atof of Windows' C runtime reads neither hex nor "inf" and "nan".
    const double value = std::strtod(header->c_str(), nullptr);
    if (std::isnan(value))
        return default_backoff_seconds;
    return clamp_backoff(value);
}

// Reads the comma-separated entries and keeps the longest wait that applies to events.
// "60:error;transaction:org, 120::org" gives 120: the first entry names errors, and the second,
// with no categories, covers everything.
SentryRateLimits parse_sentry_rate_limits(std::string_view value) {
    SentryRateLimits limits;
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        const std::string_view entry = trim_blanks(value.substr(0, comma));
        // The npos case needs its own branch: npos + 1 wraps to 0, which would hand the same text
        // back and loop forever.
        value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);

        // "retry_after:categories:scope:reason:namespaces"; only the first
        // two matter here, and an entry without its categories is unreadable.
        const std::size_t colon = entry.find(':');
        if (colon == std::string_view::npos)
            continue;
        const auto seconds = rate_limit_seconds(trim_blanks(entry.substr(0, colon)));
        if (!seconds)
            continue;
        // Set even if the entry concerns other data only. finalize needs the difference between
        // limits that spare events and a header it couldn't read.
        limits.readable = true;
        std::string_view categories = entry.substr(colon + 1);
        categories = categories.substr(0, categories.find(':'));

        // An empty category list means the limit holds for all data, events included.
        bool for_events = categories.empty();
        while (!for_events && !categories.empty()) {
            const std::size_t semicolon = categories.find(';');
            const std::string_view category = trim_blanks(categories.substr(0, semicolon));
            for_events = category == "error" || category == "default";
            categories = semicolon == std::string_view::npos ? std::string_view()
                                                             : categories.substr(semicolon + 1);
        }
        if (for_events)
            limits.event_seconds = std::max(limits.event_seconds.value_or(0), *seconds);
    }
    return limits;
}

SentryHandler::SentryHandler(std::shared_ptr<SentryTransportState> state)
    : state_(std::move(state)) {}

NetFinalizeResult SentryHandler::finalize(NetRequest* request) {
    const NetResponse& response = request->response;
    // The service may limit any reply, a successful one included; when it
    // names its limits they replace Retry-After, as in the official SDKs.
    SentryRateLimits limits;
    if (const std::string* header = response.find_header(rate_limits_header))
        limits = parse_sentry_rate_limits(*header);
    // Sets the shared deadline in milliseconds: at a clock of 1,000,000, a wait of 60 seconds
    // gives 1,060,000. Clients compare their clock with it before sending.
    const auto back_off = [&](std::int64_t seconds) {
        state_->backoff_until.store(state_->now_ms() + seconds * 1000);
        LOG_LINE(INFO) << "Rate limiting activated (" << response.status
                       << "). Instructed to back off for " << seconds << " seconds.";
    };
    if (limits.event_seconds)
        back_off(*limits.event_seconds);

    // Transport success isn't enough: the body gathered by on_data must also parse before the
    // event counts as delivered.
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
    case 503:
        // Retry-After counts only if the limits header was absent or had no readable entry. If
        // readable limits leave events out, no pause is set.
        if (!limits.readable)
            back_off(sentry_retry_after_seconds(response, state_->now_ms()));
        else if (!limits.event_seconds)
            LOG_LINE(INFO) << "Rate limiting activated (" << response.status
                           << ") for other kinds of data only; events go on.";
        break;
    default:
        LOG_LINE(ERROR) << response.status << " " << response.message;
        break;
    }
    state_->failed.fetch_add(1);
    return NetFinalizeResult::FAILED;
}

// Collects the reply piece by piece for finalize. If a back-off is in force by then, perhaps set
// by another request's reply, it also asks for this request to be aborted.
std::int32_t SentryHandler::on_data(NetRequest* request, const char* data, std::uint32_t length) {
    if (state_->backoff_until.load() >= state_->now_ms())
        request->abort_requested.exchange(1);
    reply_body_.append(data, length);
    return 0;
}

std::shared_ptr<NetRequest> make_sentry_request(const std::string& url, const std::string& key,
                                                std::shared_ptr<SentryTransportState> state,
                                                SentryEndpoint endpoint) {
    auto request = NetRequest::create(url);
    request->method = NetMethod::POST;
    request->set_content_type(endpoint == SentryEndpoint::ENVELOPE ? "application/x-sentry-envelope"
                                                                   : "application/json");
    request->timeout_ms = sentry_request_timeout_ms;
    request->max_response_bytes = sentry_max_reply_bytes;
    request->user_agent = std::string(sentry_client_name);
    request->headers["X-Sentry-Auth"] = build_auth_header(key, sentry_client_name);
    request->set_handler(std::make_shared<SentryHandler>(std::move(state)));
    return request;
}

// Checks the settings in order and reports the first problem. On failure it returns null; error,
// if given, is written in either case, with NONE on success.
std::shared_ptr<SentryClient> SentryClient::create(SentryClientSettings settings,
                                                   SentryClientError* error) {
    SentryClientError problem = SentryClientError::NONE;
    if (settings.queue == nullptr)
        problem = SentryClientError::NO_QUEUE;
    else if (!valid_store_url(settings.store_url))
        problem = SentryClientError::INVALID_STORE_URL;
    else if (!valid_key(settings.key))
        problem = SentryClientError::INVALID_KEY;
    // Where the requests go, and for envelopes the DSN they name.
    SentryEnvelopeTarget destination;
    if (problem == SentryClientError::NONE) {
        // Only the envelope form can leave the URL empty, as the store URL has already passed its
        // check. Both settings are read here, before they are moved into the client.
        destination = settings.endpoint == SentryEndpoint::ENVELOPE
                          ? sentry_envelope_target(settings.store_url, settings.key)
                          : SentryEnvelopeTarget{settings.store_url, ""};
        if (destination.url.empty())
            problem = SentryClientError::INVALID_ENVELOPE_URL;
    }
    if (error)
        *error = problem;
    if (problem != SentryClientError::NONE)
        return nullptr;
    return std::shared_ptr<SentryClient>(
        new SentryClient(std::move(settings), std::move(destination)));
}

SentryEnvelopeTarget sentry_envelope_target(std::string_view store_url, std::string_view key) {
    const std::size_t scheme_end = store_url.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    const std::size_t authority_begin = scheme_end + 3;
    const std::size_t path_begin = store_url.find('/', authority_begin);
    if (path_begin == std::string_view::npos)
        return {};
    std::string_view authority = store_url.substr(authority_begin, path_begin - authority_begin);
    // The DSN gets the key as its user part, so one already in the URL is dropped from the
    // authority.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    const std::string_view path = store_url.substr(path_begin);

    static constexpr std::string_view store_tail = "/store/";
    // The last "/api/" is taken, so a base path that contains one itself stays whole.
    const std::size_t api = path.rfind("/api/");
    if (authority.empty() || api == std::string_view::npos || path.size() < store_tail.size() ||
        path.substr(path.size() - store_tail.size()) != store_tail)
        return {};
    const std::size_t project_begin = api + 5;
    const std::size_t project_end = path.size() - store_tail.size();
    // In "/api/store/" the two markers share a slash: the project would begin at 5 and end at 4.
    // Without this test the length below would wrap around.
    if (project_end <= project_begin)
        return {};
    const std::string_view project = path.substr(project_begin, project_end - project_begin);
    if (project.find_first_not_of("0123456789") != std::string_view::npos)
        return {};

    SentryEnvelopeTarget target;
    target.url = std::string(store_url.substr(0, path_begin + project_end)) + "/envelope/";
    target.dsn = std::string(store_url.substr(0, authority_begin));
    target.dsn += key;
    target.dsn += '@';
    target.dsn += authority;
    target.dsn += path.substr(0, api);
    target.dsn += '/';
    target.dsn += project;
    return target;
}

SentryClient::SentryClient(SentryClientSettings settings, SentryEnvelopeTarget destination)
    : key_(std::move(settings.key)), endpoint_(settings.endpoint), url_(std::move(destination.url)),
      dsn_(std::move(destination.dsn)), enabled_(settings.enabled), queue_(settings.queue),
      state_(std::make_shared<SentryTransportState>()),
      masked_texts_(std::move(settings.masked_texts)),
      home_folder_(std::move(settings.home_folder)), hand_over_(std::move(settings.hand_over)) {
    state_->clock = std::move(settings.clock);
    SentryEventSettings& fixed = event_template_;
    fixed = std::move(static_cast<SentryEventSettings&>(settings));
    // The service refuses "release":"": a caller's empty text means none.
    if (fixed.release && fixed.release->empty())
        fixed.release.reset();
}

std::string SentryClient::mask_text(std::string_view text) const {
    static constexpr std::string_view replacement = "...";
    std::string result(text);
    {
        // The lock is held to the end of the list, so it is walked in place.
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
    }
    return hide_home_folder(result, home_folder_);
}

void SentryClient::set_masked_texts(std::vector<std::string> masked_texts) {
    std::lock_guard<std::mutex> guard(mask_lock_);
    masked_texts_ = std::move(masked_texts);
}

void SentryClient::add_breadcrumb(SentryBreadcrumb breadcrumb) {
    try {
        // Masking comes before event_lock_ is taken, so the mask lock and the event lock are never
        // held together here.
        std::string masked = mask_text(breadcrumb.message);
        std::lock_guard<std::mutex> guard(event_lock_);
        breadcrumb.message = std::move(masked);
        event_template_.append_breadcrumb(std::move(breadcrumb));
    } catch (...) {
        // Out of memory: the breadcrumb is lost, the statement goes on.
    }
}

void SentryClient::send_event(std::string_view text, const SentryEventOrigin& origin) {
    try {
        if (!enabled_.load())
            return;
        const std::int64_t now = state_->now_ms();
        const bool backed_off = now <= state_->backoff_until.load();
        if (backed_off && !hand_over_)
            return;

        auto request = make_sentry_request(url_, key_, state_, endpoint_);
        const std::string masked = mask_text(text);
        // The culprit is cut from the text as logged: it is the statement's
        // own source location, which masking must not shift.
        std::string culprit = culprit_of(text);
        std::string message = message_of(masked, culprit);
        std::string event_id;
        {
            std::lock_guard<std::mutex> guard(event_lock_);
            event_template_.reset_for_send();
            event_template_.culprit = std::move(culprit);
            event_template_.message = std::move(message);
            event_template_.level = std::string(accepted_level(origin.level));
            if (origin.timestamp > 0)
                event_template_.timestamp = origin.timestamp;
            request->body = endpoint_ == SentryEndpoint::ENVELOPE
                                ? event_envelope(event_template_, dsn_, now)
                                : event_to_json_text(event_template_);
            event_id = event_template_.event_id;
        }

        // Held across enqueue so that detach_queue() cannot return while the
        // queue is still being handed a request. enqueue only takes the
        // queue's own lock and never logs, so this cannot come back here.
        std::shared_lock<std::shared_mutex> guard(queue_lock_);
        if (queue_ == nullptr)
            return;
        if (hand_over_)
            hand_over_(SentryEventHandOver{std::move(request), std::move(event_id), backed_off});
        else
            queue_->enqueue(std::move(request));
    } catch (...) {
        // The random source failed or memory ran out: the event is dropped,
        // as a send_event must never throw at the statement that logged.
    }
}

// The exclusive lock waits for senders that hold the shared one, so once this returns no
// send_event of this client is using the queue or will reach it again.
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
    // A null client leaves the current one in place.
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
    // Another client may have been installed since; it must not be removed by this scope's end.
    if (current_sentry_client::get().get() == ours)
        current_sentry_client::set(nullptr);
    // Others may still hold the client, so dropping this reference alone wouldn't stop its sends.
    // Once client_ is empty, a further reset(), such as the destructor's, does nothing.
    client_->detach_queue();
    client_.reset();
}
