// `path`: a file name as a root plus a list of UTF-8 components.
//
// A path is plain data, the same on every platform: the Windows forms (drive
// letters, \\server shares, backslashes) are parsed and printed as text, never
// by asking the OS, so Windows paths can be handled and tested on Linux too.
//
//   root        meaning
//   ""          relative path
//   "C"         drive path (the letter alone, no colon)
//   "\\"        network path (two backslashes)
//   "/"         path parsed from POSIX form
//
// Components are never empty and never "."; ".." is kept like any other name
// until lexically_normal() resolves it.
#pragma once

#include "filesystem/encoding.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvik::filesystem {

struct path {
    std::vector<std::string> components;
    std::string root;

    bool empty() const { return root.empty() && components.empty(); }
    friend bool operator==(const path& a, const path& b) {
        return a.root == b.root && a.components == b.components;
    }
    friend bool operator!=(const path& a, const path& b) { return !(a == b); }
};

// Parsers: UTF-8 text to path.
path parse_windows(std::string_view text); // "/" and "\" separate; C: and \\ roots
path parse_posix(std::string_view text);   // "/" separates; leading "/" is the root
path parse_generic(std::string_view text); // reads back what generic_string() writes

// Parses the platform's own path form: parse_windows on Windows, parse_posix
// elsewhere.
path parse_native(std::string_view text);

// UTF-16 text (from Win32) to path: checked utf16_to_utf8, then parse_windows.
path from_wide(std::u16string_view text);
path from_wide(std::wstring_view text);

// Printers.
std::string native_string(const path& p);         // Windows form, backslashes
std::u16string native_wide_string(const path& p); // checked utf8_to_utf16 of the above
std::wstring native_wstring(const path& p);       // same, as wchar_t (Win32 calls)
std::string generic_string(const path& p);        // slash form: /C/a for C:\a
std::string posix_string(const path& p);          // the form POSIX calls take

// The string the platform's file calls take: native_wstring on Windows,
// posix_string elsewhere.
native_string_t os_string(const path& p);

path join(const path& left, const path& right);
path join(const path& left, std::string_view right); // right read with parse_posix
path parent_path(const path& p);
path lexically_normal(const path& p);
std::string file_name(const path& p);

} // namespace tarvik::filesystem
