// Text encodings.
//
// Internal strings (log text, paths, build information) are UTF-8 byte
// strings; everything handed to or received from Win32, and the Windows
// command line, is UTF-16. Two families of conversion exist:
//
//  - checked: reject malformed text by throwing utfcpp's exceptions
//    (utf8::invalid_utf8 "Invalid UTF-8", utf8::invalid_code_point
//    "Invalid code point", utf8::not_enough_room "Not enough space",
//    utf8::invalid_utf16 "Invalid UTF-16");
//  - unchecked: never fail and never read past the end of their input. They
//    decode by the lead unit alone and do not check what follows it. A
//    sequence cut short by the end of the input, a byte that cannot lead, a
//    value beyond U+10FFFF and (towards UTF-8) an unpaired surrogate become
//    U+FFFD, so the UTF-8 they produce is always well-formed.
//
// `native_string_t` is the platform's own string type for command-line
// arguments and paths handed to the OS: std::wstring (UTF-16) on Windows,
// std::string (bytes, assumed UTF-8) on POSIX.
#pragma once

#include <string>
#include <string_view>

namespace tarvik::filesystem {

std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
std::u16string utf8_to_utf16_unchecked(std::string_view text);
std::string utf16_to_utf8_unchecked(std::u16string_view text);

// wchar_t is 16 bits on Windows and 32 bits on Linux; these wide forms exist
// so that Win32 code can pass std::wstring without casts. On Linux
// utf8_to_wide puts one UTF-16 unit in each wchar_t, and the wide-to-UTF-8
// forms also take a whole code point in one wchar_t (the forms are only used
// in tests there).
std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);
std::wstring utf8_to_wide_unchecked(std::string_view text);
std::string wide_to_utf8_unchecked(std::wstring_view text);

#ifdef _WIN32
using native_string_t = std::wstring;
#else
using native_string_t = std::string;
#endif

// Native string <-> UTF-8 without validation: identity on POSIX.
std::string native_to_utf8_unchecked(const native_string_t& text);
native_string_t utf8_to_native_unchecked(std::string_view text);

} // namespace tarvik::filesystem
