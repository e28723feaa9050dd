// The filesystem interface of the system, in the spirit of std::filesystem
// but with failures as values.
//
// Error contract (for every operation below): the last parameter `ec` is an
// out-parameter. On failure an operation returns its neutral result (false,
// -1, the empty path, a null handle, an all-zero space_info) and sets `ec`.
// Where an operation is documented to "leave the error as it was" on success,
// callers that need a clean slate must clear it first. Nothing here throws
// for a filesystem failure; only the checked text conversions used on path
// text throw (utfcpp's exceptions) and those are not caught.
//
// Categories: std::system_category() carries the platform's own codes (Win32
// codes from GetLastError on Windows, errno on POSIX); std::generic_category()
// carries C runtime errno values. "No error" is 0 in the system category.
//
// base_filesystem implements every operation with a neutral default that
// reports ENOTSUP, except copy_file, create_directories and
// remove_file_if_exists, which are written against the virtual operations
// so that every implementation (and the in-memory one of the tests) shares
// them.
#pragma once

#include "filesystem/path.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tarvik::filesystem {

using error = std::error_code;

enum class file_type : std::int8_t {
    not_found = -1,
    none = 0,
    regular = 1,
    directory = 2,
    symlink = 3, // a symbolic link or a mount point (junction)
    unknown = 8, // exists, but is a reparse point of another kind
    status_error = 9,
};

struct file_status {
    file_type type = file_type::none;
    std::uint32_t permissions = 0xFFFF; // always "unknown"
};

struct space_info {
    bool valid = false;
    std::uint64_t capacity = 0;
    std::uint64_t free = 0;
    std::uint64_t available = 0;
};

// An open C runtime stream, or null. Not owning: close it with close_file().
using file_handle = std::FILE*;

// A listing of one directory's entries, "." and ".." left out, in the order
// the system delivers them. Created by base_filesystem::open_directory.
class base_directory {
public:
    virtual ~base_directory() = default;
    // True when a name was delivered. False with no error at the end of the
    // listing; false with an error when the listing failed.
    virtual bool next(error& ec, std::string& name) = 0;
    // True once the listing has ended or failed: only after the next() call
    // that found nothing more.
    virtual bool at_end() const = 0;
};

class base_filesystem {
public:
    virtual ~base_filesystem() = default;

    virtual bool exists(const path& p, error& ec);
    virtual file_status status(const path& p, error& ec);         // follows links
    virtual file_status symlink_status(const path& p, error& ec); // does not
    virtual std::int32_t handle_size(file_handle& file, error& ec);
    virtual std::int32_t file_size(const path& p, error& ec);
    virtual path read_symlink(const path& p, error& ec);
    virtual bool is_writable(const path& p, error& ec);
    virtual std::unique_ptr<base_directory> open_directory(const path& p, error& ec);
    virtual space_info space(const path& p, error& ec);
    virtual bool create_file_of_size(const path& p, std::uint32_t size, error& ec);
    virtual path temp_directory_path(error& ec);
    virtual path current_path(error& ec);
    virtual bool set_current_path(const path& p, error& ec);
    virtual path absolute(const path& p, error& ec);
    virtual bool create_directory(const path& p, error& ec);
    virtual bool remove_directory(const path& p, error& ec);
    virtual bool rename(const path& from, const path& to, error& ec);
    virtual bool reserved_18(const path& a, const path& b, error& ec);
    // Copies through "<to>.tmp" and renames it over `to`, so `to` never holds
    // a partial copy; on failure the temporary file is removed. `options` is
    // not read.
    virtual bool copy_file(const path& from, const path& to, std::uint32_t options, error& ec);
    virtual bool reserved_20(const path& a, const path& b, error& ec);
    // 100-nanosecond ticks since 1970-01-01 00:00 UTC.
    virtual std::int64_t last_write_time(const path& p, error& ec);
    // `mode` is C stdio's form: "rb", "wb", "w", ...
    virtual file_handle open_file(const path& p, std::string_view mode, error& ec);
    virtual bool close_file(file_handle& file, error& ec);
    // Reads up to `count` bytes; `buffer` ends up holding what was read
    // (empty at end of file).
    virtual bool read_file(file_handle& file, std::vector<std::uint8_t>& buffer, std::size_t count,
                           error& ec);
    virtual bool write_file(file_handle& file, const void* bytes, std::size_t count, error& ec);
    virtual bool seek_file(file_handle& file, std::uint32_t offset, error& ec);
    virtual bool remove_file(const path& p, error& ec);

    // The generic operations below and copy_file start from a clear error,
    // clear it on success and report the first failure. A virtual operation
    // that returns its failure result without setting an error is taken to
    // have failed with EIO.

    // Creates `p` and every missing ancestor. A relative path is taken from
    // current_path(). ENOTDIR when something other than a directory is in
    // the way; ENOENT when even the root is missing.
    bool create_directories(const path& p, error& ec);
    // Removes `p` unless nothing is there; true when nothing is left.
    bool remove_file_if_exists(const path& p, error& ec);

protected:
    base_filesystem() = default;
    base_filesystem(const base_filesystem&) = default;
    base_filesystem& operator=(const base_filesystem&) = default;
};

// The platform's implementation: windows_filesystem on Windows,
// posix_filesystem elsewhere.
std::unique_ptr<base_filesystem> make_native_filesystem();

} // namespace tarvik::filesystem
