/*
 * Decodes the raw bytes of a reparse point and turns the stored name into one that Win32 calls
 * accept. parse_reparse_buffer fills a reparse_name, which translate_link_target copies, logs and
 * passes through strip_nt_prefix. A name that cannot be used ends as an absent target, not as an
 * error code.
 */
#include "filesystem/windows/nt_path.h"

#include <cstring>

namespace tarvik::filesystem {
namespace {

bool is_ascii_letter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}
bool same_letter(wchar_t c, wchar_t upper) {
    return c == upper || c == upper - L'A' + L'a';
}
bool starts_with(const std::wstring& text, const wchar_t* prefix) {
    return text.rfind(prefix, 0) == 0;
}

std::uint16_t read_u16(const std::uint8_t* bytes) {
    // Copied bytewise because the data pointer need not be aligned for a 16-bit read.
    std::uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

} // namespace

bool parse_reparse_buffer(const std::uint8_t* data, std::size_t size, reparse_name& out) {
    // Reset first, so that a reused `out` keeps no name from an earlier call when this one returns
    // early.
    out = reparse_name{};
    if (size < sizeof out.tag)
        return false;
    std::memcpy(&out.tag, data, sizeof out.tag);
    std::size_t path_buffer = 0;
    if (out.tag == reparse_tag_symlink)
        path_buffer = 20;
    else if (out.tag == reparse_tag_mount_point)
        path_buffer = 16;
    else
        return true;
    if (size < path_buffer)
        return true;
    // The offset is rounded down to whole UTF-16 units, the length cut to them.
    const std::size_t offset = read_u16(data + 8) & ~std::size_t{1};
    const std::size_t units = read_u16(data + 10) / 2;
    // A symbolic link with offset 8 and length 28 has 14 units starting at byte 28, so the data
    // must be at least 56 bytes long.
    const std::size_t start = path_buffer + offset;
    if (start + units * 2 > size)
        return true;
    out.substitute_name.resize(units);
    for (std::size_t i = 0; i < units; ++i)
        out.substitute_name[i] = static_cast<wchar_t>(read_u16(data + start + 2 * i));
    out.has_name = true;
    return true;
}

nt_prefix_result strip_nt_prefix(std::wstring& name) {
    if (!starts_with(name, L"\\??\\") && !starts_with(name, L"\\\\?\\")) {
        if (name.empty() || name[0] != L'\\')
            return nt_prefix_result::translated;
        return nt_prefix_result::unknown_absolute;
    }
    // Four prefix units and a drive such as C: make six, so name[4] and name[5] may be read below.
    if (name.size() < 6)
        return nt_prefix_result::failed;
    if (name.size() >= 8 && same_letter(name[4], L'U') && same_letter(name[5], L'N') &&
        same_letter(name[6], L'C') && name[7] == L'\\') {
        name = L"\\\\" + name.substr(8);
        return nt_prefix_result::translated;
    }
    if (is_ascii_letter(name[4]) && name[5] == L':') {
        name.erase(0, 4);
        return nt_prefix_result::translated;
    }
    return nt_prefix_result::failed;
}

link_target translate_link_target(const reparse_name& data) {
    link_target out;
    // A link whose name lies outside the returned data cannot be followed.
    if ((data.tag != reparse_tag_symlink && data.tag != reparse_tag_mount_point) || !data.has_name)
        return out;
    std::wstring name = data.substitute_name;
    // Recorded before the prefix is stripped, so the line shows the name as stored.
    out.diagnostics.push_back(
        (data.tag == reparse_tag_symlink ? L"Symlink?: " : L"Mount point?: ") + name);
    switch (strip_nt_prefix(name)) {
    case nt_prefix_result::translated:
        // An empty relative name still counts as a target, because the optional then holds an
        // empty string.
        out.target = std::move(name);
        break;
    case nt_prefix_result::unknown_absolute:
        out.diagnostics.push_back(L"We do not understand this absolute NT path : " + name);
        break;
    case nt_prefix_result::failed:
        break;
    }
    return out;
}

} // namespace tarvik::filesystem
