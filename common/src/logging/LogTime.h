// Internal: the time stamp of a log line.
#pragma once

#include <cstdint>
#include <string>

namespace logging::detail {

// 100-nanosecond ticks since 1970-01-01 00:00 UTC, from the system clock.
std::int64_t now_in_ticks() noexcept;

// Appends the time as the date library's "%F %T" prints a time point of
// 100-nanosecond resolution: "2026-01-02 03:04:05.1234567", UTC.
void append_log_time(std::string& out, std::int64_t ticks);

} // namespace logging::detail
