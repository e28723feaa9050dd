// The records exchanged with the hosted error-report service (Sentry store
// protocol, version 7) and their JSON binding.
//
// SentryEvent is one report; SentryEventSettings, its base, holds what a
// client puts into every event it sends; SentryBreadcrumb
// (utils/SentryBreadcrumb.h, kept free of JSON for logging) is bound here;
// SentryResponse is the service's answer. All are object component types
// (utils/Component.h): written JSON lists members in ascending byte order of
// their names, absent optionals and empty maps are left out, empty sequences
// are written as []. Every member is written by that one rule, whichever
// writer is used: component_write, event_to_json_text, event_to_json_line.
//
// Times are seconds since 1970-01-01 UTC with a fraction, written to the
// microsecond, so the breadcrumbs of one busy second keep their order.
//
// The records are not synchronised: the client touches its event template
// only under its own lock.
#pragma once

#include "utils/Component.h"
#include "utils/SentryBreadcrumb.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline void describe(ComponentObject<SentryBreadcrumb>& d) {
    d.field(&SentryBreadcrumb::level, "level")
        .field(&SentryBreadcrumb::timestamp, "timestamp")
        .field(&SentryBreadcrumb::message, "message")
        .field(&SentryBreadcrumb::category, "category")
        .field(&SentryBreadcrumb::type, "type");
}

// The members a client fixes when it is made (SentryClientSettings derives
// from this) and copies into every event.
struct SentryEventSettings {
    // Absent: no release member. The service refuses "release":"", so the
    // client takes an empty text for none.
    std::optional<std::string> release;
    std::string platform;
    std::vector<std::vector<std::string>> tags;
    std::map<std::string, std::string> extra;

    static void describe(ComponentObject<SentryEventSettings>& d) {
        d.field(&SentryEventSettings::release, "release")
            .field(&SentryEventSettings::platform, "platform")
            .field(&SentryEventSettings::tags, "tags")
            .field(&SentryEventSettings::extra, "extra");
    }
};

struct SentryEvent : SentryEventSettings {
    std::string event_id;               // 32 lower-case hex digits, new for every send
    std::string culprit;                // "File.cpp(123)" of the failing statement
    std::string level = "error";        // "debug", "info", "warning" or "error"
    double timestamp = 0;               // seconds since 1970-01-01 UTC, to the µs
    std::optional<std::string> message; // present in every sent event
    std::map<std::string, std::vector<SentryBreadcrumb>> breadcrumbs; // only "values"

    static constexpr std::size_t max_breadcrumbs = 300;

    // Appends to breadcrumbs["values"], dropping the oldest entry once more
    // than max_breadcrumbs are held.
    void append_breadcrumb(SentryBreadcrumb breadcrumb);
    // Fresh event_id, empty culprit, absent message, timestamp now. The
    // settings and the breadcrumbs stay: every later event carries the same
    // recent history.
    void reset_for_send();

    static void describe(ComponentObject<SentryEvent>& d) {
        d.base<SentryEventSettings>()
            .field(&SentryEvent::event_id, "event_id")
            .field(&SentryEvent::culprit, "culprit")
            .field(&SentryEvent::level, "level")
            .field(&SentryEvent::timestamp, "timestamp")
            .field(&SentryEvent::message, "message")
            .field(&SentryEvent::breadcrumbs, "breadcrumbs");
    }
};

struct SentryResponse {
    std::string id; // where the service stored the event; read, then unused

    static void describe(ComponentObject<SentryResponse>& d) { d.field(&SentryResponse::id, "id"); }
};

// 32 lower-case hex digits with "4" at position 12, like a version-4 UUID
// without hyphens. Each digit comes from an MT19937 seeded afresh with one
// value of the OS cryptographic source; a failing source throws
// std::system_error.
std::string new_event_id();

// The system clock in whole seconds / milliseconds since 1970-01-01 UTC,
// truncated from its count of 100-nanosecond ticks.
std::int64_t current_time_seconds();
std::int64_t current_time_milliseconds();
// The system clock in seconds since 1970-01-01 UTC, to the microsecond.
double current_time_precise_seconds();

// The event document: component_write() and JsonCpp's stream writer with its
// default builder settings (one tab per indentation level), except that
// numbers with a fraction are written with six decimals at most. Nothing is
// added or taken away after component_write().
std::string event_to_json_text(const SentryEvent& event);
// The same document on one line, as an envelope item carries it.
std::string event_to_json_line(const SentryEvent& event);

// Milliseconds since 1970 as RFC 3339 UTC text: "2026-01-02T03:04:05.678Z".
std::string rfc3339_milliseconds(std::int64_t ms);

// The event as an envelope of one item, newline-delimited: the envelope
// header {"dsn", "event_id", "sent_at"}, the item header {"length", "type":
// "event"} and the event document on one line, each ended by "\n". The
// length counts the bytes of the document.
std::string event_envelope(const SentryEvent& event, std::string_view dsn, std::int64_t sent_at_ms);
