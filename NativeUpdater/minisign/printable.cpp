/*
 * Replaces control bytes with '?' for one-line messages; long text is cut first, then masked.
 */
#include "minisign/printable.h"

namespace tarvik::minisign {

std::string printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return out;
}

std::string printable_cut(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes)
        return printable(text);
    std::size_t end = max_bytes;
    // text[end] is the first byte dropped; backing up while it is a continuation byte keeps
    // sequences whole.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return printable(text.substr(0, end)) + "...";
}

} // namespace tarvik::minisign
