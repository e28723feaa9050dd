/*
 * Turns log levels and categories into the names that log statements and the error-report client
 * use. The level-name functions share one bounds-checked lookup over constant arrays and return
 * views of string literals, which stay valid for the whole run. The two maps are instead built on
 * the heap at their first call, which the initialiser of tables_built makes at the latest during
 * this file's static initialisation.
 */
#include "logging/LogLevel.h"

#include <array>

namespace logging {
namespace {

// The enumerator's value is the index, so the order here must follow LogLevel; EXCEPTION (4) lies
// past the end of these four.
constexpr std::array<std::string_view, 4> line_names = {"Debug", "Info", "Warning", "Error"};
constexpr std::array<std::string_view, 5> stream_names = {"Debug", "Info", "Warning", "Error",
                                                          "Exception"};
constexpr std::array<std::string_view, 5> sentry_names = {"debug", "info", "warning", "error",
                                                          "error"};
constexpr std::string_view invalid_name = "INVALID";

// N comes from the table passed in, so level 4 yields "INVALID" from line_names but "Exception"
// from stream_names.
template <std::size_t N>
std::string_view lookup(const std::array<std::string_view, N>& names, LogLevel level) noexcept {
    // Signed, so a value cast from -1 stays negative and fails the first test.
    const auto index = static_cast<std::int64_t>(level);
    if (index < 0 || index >= static_cast<std::int64_t>(N))
        return invalid_name;
    return names[static_cast<std::size_t>(index)];
}

// Touch both tables while the program starts, so that the first log
// statement of a thread never pays for building them.
const bool tables_built = (level_keys(), category_names(), true);

} // namespace

const std::map<LogLevel, std::string>& level_keys() {
    // Never destroyed: statements in late static destructors still read it.
    static const auto* const keys = new std::map<LogLevel, std::string>{
        {LogLevel::DEBUG, "debug"},         {LogLevel::INFO, "info"},
        {LogLevel::WARNING, "warning"},     {LogLevel::ERROR, "error"},
        {LogLevel::EXCEPTION, "exception"},
    };
    return *keys;
}

// The local static is initialised once even when threads race, and a call from another file's
// static initialiser still finds it built.
const std::map<LogCategory, std::string>& category_names() {
    static const auto* const names = new std::map<LogCategory, std::string>{
        {LogCategory::STARTUP, "startup"},     {LogCategory::SHUTDOWN, "shutdown"},
        {LogCategory::AUTH, "auth"},           {LogCategory::MESSAGING, "messaging"},
        {LogCategory::GAME, "game"},           {LogCategory::NETWORK, "network"},
        {LogCategory::ANALYTICS, "analytics"}, {LogCategory::PRODUCT, "product"},
        {LogCategory::SKINS, "skins"},         {LogCategory::THREAD, "thread"},
        {LogCategory::MODELDATA, "modeldata"}, {LogCategory::CONFIG, "config"},
        {LogCategory::LUMENPLAY, "lumenplay"}, {LogCategory::TEST, "test"},
        {LogCategory::UPDATE, "update"},       {LogCategory::FILE, "file"},
        {LogCategory::PARSING, "parsing"},     {LogCategory::VELMORASERVICES, "velmoraservices"},
    };
    return *names;
}

std::string_view line_level_name(LogLevel level) noexcept {
    return lookup(line_names, level);
}

std::string_view stream_level_name(LogLevel level) noexcept {
    return lookup(stream_names, level);
}

std::string_view sentry_level_name(LogLevel level) noexcept {
    // No entry of sentry_names equals invalid_name, so a match can only mean an out-of-range
    // level: 7 becomes "INVALID", then "error".
    const std::string_view name = lookup(sentry_names, level);
    return name == invalid_name ? std::string_view("error") : name;
}

} // namespace logging
