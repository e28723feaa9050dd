/*
 * Reports that no seal can be opened, so callers skip comparing clear text.
 */
#include "build_seal_opener.h"

namespace tarvik::test {

bool can_open_build_seals() {
    return false;
}
std::optional<std::string> open_build_seal(std::string_view) {
    return std::nullopt;
}

} // namespace tarvik::test
