// windows_filesystem: base_filesystem on the Win32 API and the C runtime's
// wide stdio streams.
//
// Every path reaches Win32 as native_wstring(path); every path that comes
// back goes through from_wide. Win32 failures are GetLastError() values in
// std::system_category(); C runtime failures are errno values in
// std::generic_category(). Status operations treat the "not found" family of
// Win32 errors (missing file or folder, bad drive, drive not ready, bad
// network path, invalid name) as "nothing there" rather than as an error.
//
// read_symlink writes one diagnostic line to the wide standard error stream
// for every link it resolves, and one for an NT path it cannot translate.
//
// No <windows.h> here: the Win32 parts live in windows_filesystem.cpp.
#pragma once

#include "filesystem/base_filesystem.h"

namespace tarvik::filesystem {

class windows_filesystem final : public base_filesystem {
public:
    windows_filesystem() = default;

    bool exists(const path& p, error& ec) override;
    file_status status(const path& p, error& ec) override;
    file_status symlink_status(const path& p, error& ec) override;
    std::int32_t handle_size(file_handle& file, error& ec) override;
    std::int32_t file_size(const path& p, error& ec) override;
    path read_symlink(const path& p, error& ec) override;
    bool is_writable(const path& p, error& ec) override;
    std::unique_ptr<base_directory> open_directory(const path& p, error& ec) override;
    space_info space(const path& p, error& ec) override;
    bool create_file_of_size(const path& p, std::uint32_t size, error& ec) override;
    path temp_directory_path(error& ec) override;
    path current_path(error& ec) override;
    bool set_current_path(const path& p, error& ec) override;
    // Fails with ENAMETOOLONG (generic) when the full path needs more than
    // 260 UTF-16 units, rather than handing back a cut-off name.
    path absolute(const path& p, error& ec) override;
    bool create_directory(const path& p, error& ec) override;
    bool remove_directory(const path& p, error& ec) override;
    bool rename(const path& from, const path& to, error& ec) override;
    std::int64_t last_write_time(const path& p, error& ec) override;
    file_handle open_file(const path& p, std::string_view mode, error& ec) override;
    bool close_file(file_handle& file, error& ec) override;
    bool read_file(file_handle& file, std::vector<std::uint8_t>& buffer, std::size_t count,
                   error& ec) override;
    bool write_file(file_handle& file, const void* bytes, std::size_t count, error& ec) override;
    bool seek_file(file_handle& file, std::uint32_t offset, error& ec) override;
    bool remove_file(const path& p, error& ec) override;
};

// The generic condition an error of this filesystem stands for: Win32 codes
// (system category) are mapped to the errno conditions they mean, since the
// C runtime's system_category does not reliably do so; generic errors pass
// unchanged. Compare with it: portable_condition(ec) == std::errc::...
std::error_condition portable_condition(const error& ec);

} // namespace tarvik::filesystem
