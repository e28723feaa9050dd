// Text from a file, a signature or a manifest, made fit for a one-line
// message: the minisign messages, the release rule's refusals and the
// manifest reader's reasons all show it the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarvik::minisign {

// Control characters (below 0x20, and DEL) become '?'.
std::string printable(std::string_view text);

// printable(), cut after `max_bytes` bytes but never inside a UTF-8
// sequence, the cut marked "...".
std::string printable_cut(std::string_view text, std::size_t max_bytes);

} // namespace tarvik::minisign
