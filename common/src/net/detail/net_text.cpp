/*
 * Matches prefixes without regard to letter case and cuts the value out of a Location header line.
 */
#include "net/detail/net_text.h"

#include <cctype>
#include <cstddef>

namespace tarvik::net {

namespace {

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Blank text ends here; below, the search from the end is sure to find a character.
    if (first == std::string_view::npos)
        return "";
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

} // namespace

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    const std::size_t n = prefix.size();
    if (text.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        // The casts matter: std::tolower is undefined for a negative char other than EOF.
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string location_value(std::string_view line) {
    constexpr std::string_view name = "Location:";
    if (!starts_with_ignoring_case(line, name))
        return "";
    return trimmed(line.substr(name.size()));
}

} // namespace tarvik::net
