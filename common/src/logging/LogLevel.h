// Log levels and categories, with the name tables the log statements print.
//
// A level has three names because three readers see it: the breadcrumb
// level the error-report service expects (`level_keys`, lower case), the
// prefix of a line in the log file (`line_level_name`) and the prefix of a
// breadcrumb or event text (`stream_level_name`). The line table stops at
// ERROR on purpose: an exception-level line prints "INVALID" in the file
// while its stream prefix says "Exception".
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

// <windows.h> (through wingdi.h) defines ERROR as a macro, which would turn
// the enumerator below into "0 = 3". Whatever included it first, the name is
// ours from here on.
#ifdef ERROR
#undef ERROR
#endif

namespace logging {

enum class LogLevel : std::int32_t {
    DEBUG = 0,
    INFO = 1,
    WARNING = 2,
    ERROR = 3,
    EXCEPTION = 4,
};

enum class LogCategory : std::int32_t {
    STARTUP = 0,
    SHUTDOWN = 1,
    AUTH = 2,
    MESSAGING = 3,
    GAME = 4,
    NETWORK = 5,
    ANALYTICS = 6,
    PRODUCT = 7,
    SKINS = 8,
    THREAD = 9,
    MODELDATA = 10,
    CONFIG = 11,
    LUMENPLAY = 12,
    TEST = 13,
    UPDATE = 14,
    FILE = 15,
    PARSING = 16,
    VELMORASERVICES = 17,
};

// Built once during static initialisation (or on first use, whichever comes
// first), read-only afterwards and never destroyed, so any thread may read
// them, even during static destruction.
const std::map<LogLevel, std::string>& level_keys();        // "debug" ... "exception"
const std::map<LogCategory, std::string>& category_names(); // "startup" ... "velmoraservices"

// "Debug", "Info", "Warning", "Error"; "INVALID" for every other value.
std::string_view line_level_name(LogLevel level) noexcept;
// As above plus "Exception"; "INVALID" for every other value.
std::string_view stream_level_name(LogLevel level) noexcept;
// The level as the error-report service names it in events and breadcrumbs:
// "debug", "info", "warning", "error". The service knows no "exception" and
// drops a breadcrumb that carries it, so EXCEPTION (and any value outside
// the table) reports as "error".
std::string_view sentry_level_name(LogLevel level) noexcept;

} // namespace logging
