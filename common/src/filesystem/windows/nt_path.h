// Translation of the NT path a reparse point stores (its substitute name)
// into the Win32 form the rest of the layer parses.
//
//   \??\C:\dir            -> C:\dir
//   \\?\C:\dir            -> C:\dir
//   \??\UNC\server\share  -> \\server\share
//   target.txt, ..\x, ""  -> unchanged (a relative link target)
//
// Pure text work on UTF-16 units held in wchar_t, with no Win32 calls, so it
// is built and tested on every platform; only windows_filesystem uses it.
#pragma once

#include <string>

namespace tarvik::filesystem {

enum class nt_prefix_result {
    translated,       // a known NT prefix was replaced (or there was none to replace)
    unknown_absolute, // starts with a backslash but is no NT path we know
    failed,           // an NT prefix followed by nothing we can translate
};

// Rewrites `name` in place on success; leaves it as it was otherwise.
nt_prefix_result strip_nt_prefix(std::wstring& name);

} // namespace tarvik::filesystem
