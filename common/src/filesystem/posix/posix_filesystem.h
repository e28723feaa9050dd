// posix_filesystem: base_filesystem on POSIX calls (stat, lstat, readlink,
// opendir/readdir, statvfs, rename, unlink, mkdir, rmdir and stdio streams).
//
// It keeps the contract windows_filesystem keeps, so that callers and the
// contract tests see one behaviour. Where a Win32 notion has no POSIX twin
// the choice is the one a POSIX user expects; each such choice is noted at
// the operation in posix_filesystem.cpp. Errors of the POSIX calls are errno
// values in std::system_category(); C stdio failures are errno values in
// std::generic_category(), as on Windows.
#pragma once

#include "filesystem/base_filesystem.h"

namespace tarvik::filesystem {

class posix_filesystem final : public base_filesystem {
public:
    posix_filesystem() = default;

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

// The generic condition an error of this filesystem stands for. errno values
// already are generic conditions on POSIX; the function exists so that
// portable callers compare errors the same way on every platform.
std::error_condition portable_condition(const error& ec);

} // namespace tarvik::filesystem
