/*
 * Turns path text into a root plus components and back, as pure string work. Each parser settles
 * the root and where it ends, then leaves the splitting to append_segments; the printers glue the
 * components together again with the separator of their form. The wide variants go through the
 * checked conversions, so malformed text throws instead of being replaced. The remaining functions
 * combine or trim path values and return new ones, leaving their arguments untouched.
 */
#include "filesystem/path.h"

#include "filesystem/encoding.h"

namespace tarvik::filesystem {
namespace {

// Runs of separators and a trailing one yield no component, so "a//./b/" gives "a" and "b". A ".."
// passes through, since only lexically_normal folds it.
template <typename IsSeparator>
void append_segments(std::string_view text, std::size_t start, IsSeparator is_separator,
                     std::vector<std::string>& components) {
    std::size_t i = start;
    while (i < text.size()) {
        while (i < text.size() && is_separator(text[i]))
            ++i;
        const std::size_t begin = i;
        while (i < text.size() && !is_separator(text[i]))
            ++i;
        if (i > begin) {
            std::string_view segment = text.substr(begin, i - begin);
            if (segment != ".")
                components.emplace_back(segment);
        }
    }
}

bool is_windows_separator(char c) {
    return c == '/' || c == '\\';
}
bool is_slash(char c) {
    return c == '/';
}

std::string join_components(const std::vector<std::string>& components, char separator) {
    std::string out;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i != 0)
            out.push_back(separator);
        out += components[i];
    }
    return out;
}

} // namespace

path parse_windows(std::string_view text) {
    path result;
    if (text.empty())
        return result;
    std::size_t start = 0;
    // Only the character before the colon is kept: "C:\a" gives root "C" and component "a".
    if (text.size() >= 2 && text[1] == ':') {
        result.root = std::string(1, text[0]);
        start = 2;
    } else if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') {
        result.root = "\\\\";
        start = 2;
    }
    append_segments(text, start, is_windows_separator, result.components);
    return result;
}

path parse_posix(std::string_view text) {
    path result;
    std::size_t start = 0;
    if (!text.empty() && text[0] == '/') {
        result.root = "/";
        start = 1;
    }
    append_segments(text, start, is_slash, result.components);
    return result;
}

path parse_generic(std::string_view text) {
    path result;
    std::size_t start = 0;
    if (!text.empty() && text[0] == '/') {
        const std::size_t next = text.find('/', 1);
        // generic_string puts a slash before and after the root, so a POSIX path prints as "///a"
        // and its second slash sits at index 1. Otherwise the first segment is the root: in "/C/a"
        // the next slash is at 2, which leaves "C".
        if (next == 1) {
            result.root = "/";
            start = 1;
        } else {
            const std::size_t end = next == std::string_view::npos ? text.size() : next;
            result.root = std::string(text.substr(1, end - 1));
            start = end;
        }
    }
    append_segments(text, start, is_slash, result.components);
    return result;
}

path from_wide(std::u16string_view text) {
    return parse_windows(utf16_to_utf8(text));
}
path from_wide(std::wstring_view text) {
    return parse_windows(wide_to_utf8(text));
}

std::string native_string(const path& p) {
    // This root is itself the leading separators, so neither a colon nor another backslash is
    // added.
    if (p.root == "\\\\")
        return p.root + join_components(p.components, '\\');
    if (!p.root.empty()) {
        std::string out = p.root + ":";
        if (!p.components.empty())
            out += "\\";
        return out + join_components(p.components, '\\');
    }
    // An empty relative path prints as "."; parsing that drops the segment and gives the empty
    // path back.
    if (p.components.empty())
        return ".";
    return join_components(p.components, '\\');
}

std::u16string native_wide_string(const path& p) {
    return utf8_to_utf16(native_string(p));
}
std::wstring native_wstring(const path& p) {
    return utf8_to_wide(native_string(p));
}

std::string generic_string(const path& p) {
    std::string out;
    if (!p.root.empty()) {
        out = "/" + p.root;
        if (!p.components.empty())
            out += "/";
    }
    return out + join_components(p.components, '/');
}

std::string posix_string(const path& p) {
    if (p.root == "/")
        return "/" + join_components(p.components, '/');
    // Drive and network roots keep their Windows spelling here.
    if (!p.root.empty())
        return native_string(p);
    if (p.components.empty())
        return ".";
    return join_components(p.components, '/');
}

path join(const path& left, const path& right) {
    // A rooted right side replaces the left one entirely.
    if (!right.root.empty())
        return right;
    path result = left;
    result.components.insert(result.components.end(), right.components.begin(),
                             right.components.end());
    return result;
}

path join(const path& left, std::string_view right) {
    return join(left, parse_posix(right));
}

path parent_path(const path& p) {
    // A bare root yields the empty path, not itself, so a loop that climbs upwards can stop on
    // empty().
    if (p.components.empty())
        return path{};
    path result = p;
    result.components.pop_back();
    return result;
}

path lexically_normal(const path& p) {
    path result;
    result.root = p.root;
    for (const std::string& component : p.components) {
        if (component == ".")
            continue;
        // A ".." cancels the name before it but never another "..", so "a/../../b" becomes "../b".
        if (component == ".." && !result.components.empty() && result.components.back() != "..") {
            result.components.pop_back();
            continue;
        }
        result.components.push_back(component);
    }
    // Nothing lies above a root, so any ".." left at the front is dropped: "/../a" becomes "/a".
    // Relative paths keep theirs.
    if (!result.root.empty()) {
        std::size_t leading = 0;
        while (leading < result.components.size() && result.components[leading] == "..")
            ++leading;
        result.components.erase(result.components.begin(),
                                result.components.begin() + static_cast<std::ptrdiff_t>(leading));
    }
    return result;
}

std::string file_name(const path& p) {
    if (p.components.empty())
        return p.root;
    return p.components.back();
}

} // namespace tarvik::filesystem
