// The name a reparse point stores, and its translation from the NT form
// into the Win32 form the rest of the layer parses.
//
// parse_reparse_buffer reads what FSCTL_GET_REPARSE_POINT returns: the tag
// (32 bits) at offset 0, the substitute name's offset (16 bits, bytes, from
// the start of the path buffer) at 8 and its length (16 bits, bytes) at 10;
// the path buffer starts at 20 for a symbolic link and at 16 for a mount
// point.
//
//   \??\C:\dir            -> C:\dir
//   \\?\C:\dir            -> C:\dir
//   \??\UNC\server\share  -> \\server\share
//   target.txt, ..\x, ""  -> unchanged (a relative link target)
//
// Pure text work on UTF-16 units held in wchar_t, with no Win32 calls, so it
// is built and tested on every platform; only windows_filesystem uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::filesystem {

constexpr std::uint32_t reparse_tag_symlink = 0xA000000C;     // IO_REPARSE_TAG_SYMLINK
constexpr std::uint32_t reparse_tag_mount_point = 0xA0000003; // IO_REPARSE_TAG_MOUNT_POINT

struct reparse_name {
    std::uint32_t tag = 0;
    bool has_name = false;        // a link or mount point whose name lies inside the data
    std::wstring substitute_name; // UTF-16 units
};

// False when the data is too short to hold a tag. A name whose offset or
// length points outside `size` is left out (has_name false) instead of read.
bool parse_reparse_buffer(const std::uint8_t* data, std::size_t size, reparse_name& out);

enum class nt_prefix_result {
    translated,       // a known NT prefix was replaced (or there was none to replace)
    unknown_absolute, // starts with a backslash but is no NT path we know
    failed,           // an NT prefix followed by nothing we can translate
};

// Rewrites `name` in place on success; leaves it as it was otherwise.
nt_prefix_result strip_nt_prefix(std::wstring& name);

// What read_symlink makes of reparse data once it is read: the link's target
// in Win32 form, or nothing (ENOTSUP for the caller) for another kind of
// reparse point or a name it cannot translate; and the diagnostic lines to
// write on the way ("Symlink?: " or "Mount point?: " with the stored name,
// then "We do not understand this absolute NT path : " with the name when it
// is an NT path of an unknown form).
struct link_target {
    std::optional<std::wstring> target;
    std::vector<std::wstring> diagnostics;
};
link_target translate_link_target(const reparse_name& data);

} // namespace tarvik::filesystem
