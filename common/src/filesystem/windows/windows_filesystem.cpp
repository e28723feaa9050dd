/*
 * Implements the filesystem operations on Win32 calls, with paths converted to wide strings on the
 * way in and names back to UTF-8 or path on the way out. Win32 failures are stored in `ec` as raw
 * codes in the system category, and portable_condition later maps them to generic conditions.
 * Stream operations go to the shared stdio code, which calls back to tell_stream and seek_stream
 * here. Link handling reads the reparse data first, then leaves parsing and translation to the NT
 * path functions. Handles are held by scoped owners, so early returns release them.
 */
#include "filesystem/windows/windows_filesystem.h"

#include "filesystem/stdio_file.h"
#include "filesystem/windows/nt_path.h"
#include "filesystem/windows/windows_support.h"

#include <winioctl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <io.h>

namespace tarvik::filesystem {

namespace detail {

// The 64-bit call is needed because long has 32 bits on Windows, so plain ftell cannot tell
// positions past 2 GB.
std::int64_t tell_stream(std::FILE* file) {
    return ::_ftelli64(file);
}

int seek_stream(std::FILE* file, std::int64_t offset, int origin) {
    return ::_fseeki64(file, offset, origin);
}

} // namespace detail

namespace {

using detail::checked_size;
using detail::generic_error;
using detail::is_retryable;

// Sharing everything, deletion included, keeps a handle opened for a brief look from making
// another process's write, rename or delete fail.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t reparse_buffer_size = 16384;
// The count includes the terminating null, so the longest name that fits has 259 units.
constexpr std::size_t max_path_units = 260;
// _wfopen reports EAGAIN for some lasting Win32 conditions (no more process
// slots, for one); retrying those at once must not spin for ever.
constexpr int open_attempts = 100;

// The code is stored as an int; portable_condition casts it back to DWORD before comparing.
error system_error_from(DWORD code) {
    return error(static_cast<int>(code), std::system_category());
}
// Call it directly after the failed function, since a further Win32 call may replace the thread's
// last error.
error last_system_error() {
    return system_error_from(::GetLastError());
}
// Besides plainly missing files this takes in drives that are absent or not ready and names that
// are malformed, so asking for the status of such a path gives not_found and no error.
bool is_not_found(DWORD code) {
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        return true;
    default:
        return false;
    }
}

// File attributes are not translated into the second field; each status made here carries the same
// value, and only the type differs.
file_status typed(file_type type) {
    return file_status{type, 0xFFFF};
}

// The status rule for a failed Win32 call: "nothing there" for the
// not-found family, a status error otherwise.
file_status failed_status(DWORD code, error& ec) {
    if (is_not_found(code)) {
        ec.clear();
        return typed(file_type::not_found);
    }
    ec = system_error_from(code);
    return typed(file_type::status_error);
}

// Owns a search handle, which must be released with FindClose and not CloseHandle. Copying is
// disabled because two owners would close the same handle twice. reset does not close a handle
// already held, so it is meant to be called once per object.
class scoped_find_handle {
public:
    scoped_find_handle() = default;
    ~scoped_find_handle() {
        if (valid())
            ::FindClose(handle_);
    }
    scoped_find_handle(const scoped_find_handle&) = delete;
    scoped_find_handle& operator=(const scoped_find_handle&) = delete;
    void reset(HANDLE handle) { handle_ = handle; }
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

void diagnostic_line(const std::wstring& text) {
    std::fputws(text.c_str(), stderr);
    std::fputwc(L'\n', stderr);
    std::fflush(stderr);
}

// Reads the reparse point itself, not its target.
bool read_reparse_data(const std::wstring& name, reparse_name& out, error& ec) {
    // FILE_FLAG_OPEN_REPARSE_POINT stops the open from following the link, and
    // FILE_FLAG_BACKUP_SEMANTICS is required to open directories, which mount points are.
    // FILE_READ_EA avoids asking for access to the contents.
    scoped_handle handle(
        ::CreateFileW(name.c_str(), FILE_READ_EA, share_all, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!handle.valid()) {
        ec = last_system_error();
        return false;
    }
    std::vector<std::uint8_t> buffer(reparse_buffer_size);
    DWORD returned = 0;
    // An ordinary file or directory fails here with ERROR_NOT_A_REPARSE_POINT, which
    // portable_condition turns into invalid_argument.
    if (!::DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &returned, nullptr)) {
        ec = last_system_error();
        return false;
    }
    // The parser is given the returned length, not the buffer's size, so that the zeros behind the
    // data are never taken for part of a name.
    if (!parse_reparse_buffer(buffer.data(), returned, out)) {
        ec = generic_error(std::errc::not_supported);
        return false;
    }
    ec.clear();
    return true;
}

// FindFirstFileW / FindNextFileW, "." and ".." left out.
class windows_directory final : public base_directory {
public:
    // Starts the search. A failure is left in `ec` and the object stays usable: next() then
    // reports invalid_argument and at_end() is true.
    windows_directory(const path& p, error& ec) {
        const std::wstring pattern = native_wstring(p) + L"\\*";
        WIN32_FIND_DATAW data;
        find_.reset(::FindFirstFileW(pattern.c_str(), &data));
        if (!find_.valid()) {
            ec = last_system_error();
            end_ = true;
            return;
        }
        // FindFirstFileW already delivers an entry, so its name is kept until the first next();
        // without this the listing would lose one entry.
        pending_ = true;
        first_name_ = wide_to_utf8(data.cFileName);
        ec.clear();
    }
    windows_directory(const windows_directory&) = delete;
    windows_directory& operator=(const windows_directory&) = delete;

    // Returns false both at the end and on failure. The caller tells them apart by `ec`, which is
    // clear at the end of the listing.
    bool next(error& ec, std::string& name) override {
        if (!find_.valid()) {
            ec = generic_error(std::errc::invalid_argument);
            name.clear();
            return false;
        }
        for (;;) {
            std::string candidate;
            if (pending_) {
                pending_ = false;
                candidate = std::move(first_name_);
            } else {
                WIN32_FIND_DATAW data;
                if (!::FindNextFileW(find_.get(), &data)) {
                    const DWORD code = ::GetLastError();
                    if (code == ERROR_NO_MORE_FILES)
                        ec.clear();
                    else
                        ec = system_error_from(code);
                    name.clear();
                    end_ = true;
                    return false;
                }
                candidate = wide_to_utf8(data.cFileName);
            }
            // A loop rather than the recursive call the listing is usually
            // described with: the two dot entries are skipped all the same.
            if (candidate == "." || candidate == "..")
                continue;
            name = std::move(candidate);
            ec.clear();
            return true;
        }
    }

    // Turns true only when next() has run out or failed, or when opening failed. After the last
    // name has been returned it is still false.
    bool at_end() const override { return end_; }

private:
    scoped_find_handle find_;
    bool end_ = false;
    bool pending_ = false;
    std::string first_name_;
};

} // namespace

// Looks at the name itself and does not follow a link, so a dangling link exists here while status
// calls it not_found. When the file or its folder is missing, `ec` is left as the caller passed
// it.
bool windows_filesystem::exists(const path& p, error& ec) {
    if (::GetFileAttributesW(native_wstring(p).c_str()) == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = ::GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            ec = system_error_from(code);
        return false;
    }
    ec.clear();
    return true;
}

file_status windows_filesystem::status(const path& p, error& ec) {
    const std::wstring name = native_wstring(p);
    // For a link these are the link's own attributes, which is why the target is opened separately
    // below.
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return failed_status(::GetLastError(), ec);
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // Opening follows the link; a dangling one fails like a missing file.
        scoped_handle target(::CreateFileW(name.c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        // The last error is read before `target` goes out of scope, and failed_status turns a
        // missing target into not_found with a clear `ec`.
        if (!target.valid())
            return failed_status(::GetLastError(), ec);
    }
    ec.clear();
    // The type of a link also comes from its own attributes; a directory link carries the
    // directory attribute itself.
    return typed((attributes & FILE_ATTRIBUTE_DIRECTORY) ? file_type::directory
                                                         : file_type::regular);
}

// Works like status but never opens the target, so a dangling link is still reported as a symlink.
// Mount points count as symlinks too.
file_status windows_filesystem::symlink_status(const path& p, error& ec) {
    const std::wstring name = native_wstring(p);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return failed_status(::GetLastError(), ec);
    ec.clear();
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        reparse_name data;
        error ignored;
        if (read_reparse_data(name, data, ignored) &&
            (data.tag == IO_REPARSE_TAG_SYMLINK || data.tag == IO_REPARSE_TAG_MOUNT_POINT))
            return typed(file_type::symlink);
        // Reached for reparse points of other kinds and for those whose data could not be read.
        // The read error is dropped on purpose: something is there, so `ec` stays clear.
        return typed(file_type::unknown);
    }
    return typed((attributes & FILE_ATTRIBUTE_DIRECTORY) ? file_type::directory
                                                         : file_type::regular);
}

std::int32_t windows_filesystem::handle_size(file_handle& file, error& ec) {
    return detail::stream_size(file, ec);
}

std::int32_t windows_filesystem::file_size(const path& p, error& ec) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened, so asking for its size
    // fails with ERROR_ACCESS_DENIED. A link is followed and the target is measured.
    scoped_handle file(::CreateFileW(native_wstring(p).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        ec = last_system_error();
        return -1;
    }
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.get(), &size)) {
        ec = last_system_error();
        return -1;
    }
    // Cleared before the range check, because checked_size touches `ec` only when the size is over
    // the limit; clearing afterwards would wipe out that error.
    ec.clear();
    return checked_size(size.QuadPart, ec);
}

path windows_filesystem::read_symlink(const path& p, error& ec) {
    reparse_name data;
    if (!read_reparse_data(native_wstring(p), data, ec))
        return path{};
    const link_target link = translate_link_target(data);
    // The lines are written before the result is examined, so a name that could not be translated
    // still shows up on stderr.
    for (const std::wstring& line : link.diagnostics)
        diagnostic_line(line);
    // Tests whether a target is present, not whether it is empty.
    if (!link.target) {
        ec = generic_error(std::errc::not_supported);
        return path{};
    }
    ec.clear();
    return from_wide(std::wstring_view(*link.target));
}

// Picks the check by type. A directory is tried out by making a file in it, since the access call
// says nothing about creating entries there. Anything else, a missing path included, goes to
// _waccess_s, so a missing file comes back as an I/O error from access_error.
bool windows_filesystem::is_writable(const path& p, error& ec) {
    const file_status st = status(p, ec);
    if (ec)
        return false;
    if (st.type == file_type::directory)
        return detail::can_create_file_in(*this, p, ec);
    // Mode 2 asks for write permission. The call returns its errno value directly, so errno need
    // not be read.
    const errno_t result = ::_waccess_s(native_wstring(p).c_str(), 2);
    if (result == 0) {
        ec.clear();
        return true;
    }
    ec = detail::access_error(result);
    return false;
}

// Returns an object even when the directory could not be opened, so callers must check `ec` and
// not the pointer.
std::unique_ptr<base_directory> windows_filesystem::open_directory(const path& p, error& ec) {
    return std::make_unique<windows_directory>(p, ec);
}

space_info windows_filesystem::space(const path& p, error& ec) {
    // Lets callers ask about a file that does not exist yet: the query goes to the nearest folder
    // above it.
    const path target = detail::space_query_folder(*this, p, ec);
    if (ec)
        return space_info{};
    ULARGE_INTEGER available;
    ULARGE_INTEGER capacity;
    ULARGE_INTEGER free;
    // `available` is what the calling user may still use and can be smaller than `free` when disk
    // quotas apply.
    if (!::GetDiskFreeSpaceExW(native_wstring(target).c_str(), &available, &capacity, &free)) {
        ec = last_system_error();
        return space_info{};
    }
    ec.clear();
    space_info info;
    info.valid = true;
    info.capacity = capacity.QuadPart;
    info.free = free.QuadPart;
    info.available = available.QuadPart;
    return info;
}

bool windows_filesystem::create_file_of_size(const path& p, std::uint32_t size, error& ec) {
    return detail::create_file_of_size(*this, p, size, ec);
}

path windows_filesystem::temp_directory_path(error& ec) {
    ec.clear();
    std::wstring buffer(max_path_units, L'\0');
    DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    // When the buffer is too small the call returns the size needed, terminator included; when it
    // fits, the length without it. So a result above the buffer's size means grow and ask again.
    while (length > buffer.size()) {
        buffer.resize(length);
        length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    }
    // A failed query falls back to a fixed folder with `ec` still clear, so this operation reports
    // no error.
    if (length == 0)
        return from_wide(std::wstring_view(L"C:\\TEMP"));
    buffer.resize(length);
    return from_wide(std::wstring_view(buffer));
}

path windows_filesystem::current_path(error& ec) {
    // With no buffer the call returns the size needed including the terminator. For C:\dir that is
    // 7; the second call then returns 6, which is below 7 and marks a complete result.
    DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    for (;;) {
        if (needed == 0) {
            ec = last_system_error();
            return path{};
        }
        std::wstring buffer(needed, L'\0');
        const DWORD length = ::GetCurrentDirectoryW(needed, buffer.data());
        if (length == 0) {
            ec = last_system_error();
            return path{};
        }
        // Another thread may have changed the folder between the two calls;
        // then the second call asks for a larger buffer again.
        if (length < needed) {
            buffer.resize(length);
            ec.clear();
            return from_wide(std::wstring_view(buffer));
        }
        needed = length;
    }
}

// The current folder belongs to the whole process, so this changes how relative paths resolve in
// other threads as well.
bool windows_filesystem::set_current_path(const path& p, error& ec) {
    if (!::SetCurrentDirectoryW(native_wstring(p).c_str())) {
        ec = last_system_error();
        return false;
    }
    ec.clear();
    return true;
}

path windows_filesystem::absolute(const path& p, error& ec) {
    std::wstring buffer(max_path_units, L'\0');
    // Works on the text of the name and the current folder; the file need not exist.
    const DWORD length = ::GetFullPathNameW(
        native_wstring(p).c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) {
        ec = last_system_error();
        return path{};
    }
    // A result that does not fit comes back as the size it would need; the
    // buffer then holds nothing usable.
    if (length >= buffer.size()) {
        ec = generic_error(std::errc::filename_too_long);
        return path{};
    }
    buffer.resize(length);
    ec.clear();
    return from_wide(std::wstring_view(buffer));
}

bool windows_filesystem::create_directory(const path& p, error& ec) {
    if (!::CreateDirectoryW(native_wstring(p).c_str(), nullptr)) {
        const DWORD code = ::GetLastError();
        // An existing name counts as success, so repeated calls or two callers racing to make the
        // same directory both get true.
        if (code != ERROR_ALREADY_EXISTS) {
            ec = system_error_from(code);
            return false;
        }
    }
    ec.clear();
    return true;
}

bool windows_filesystem::remove_directory(const path& p, error& ec) {
    symlink_status(p, ec);
    if (ec && portable_condition(ec) == std::errc::no_such_file_or_directory)
        return true;
    // Only an empty directory can be removed; otherwise the call fails with ERROR_DIR_NOT_EMPTY,
    // which portable_condition maps to directory_not_empty.
    if (!::RemoveDirectoryW(native_wstring(p).c_str())) {
        ec = last_system_error();
        return false;
    }
    ec.clear();
    return true;
}

bool windows_filesystem::rename(const path& from, const path& to, error& ec) {
    // An existing file at `to` is replaced, and the call returns only once the move is on disk.
    // Copying is not allowed by these flags, so moving a file to another volume fails with
    // ERROR_NOT_SAME_DEVICE.
    if (!::MoveFileExW(native_wstring(from).c_str(), native_wstring(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ec = last_system_error();
        return false;
    }
    ec.clear();
    return true;
}

// Returns 100-nanosecond units since 1970, cut to whole microseconds. A return of 0 is also a
// valid time, so failure shows in `ec` alone.
std::int64_t windows_filesystem::last_write_time(const path& p, error& ec) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(native_wstring(p).c_str(), GetFileExInfoStandard, &data)) {
        ec = last_system_error();
        return 0;
    }
    ec.clear();
    // FILETIME counts 100-nanosecond units since 1601, split over two 32-bit halves.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
        data.ftLastWriteTime.dwLowDateTime;
    // Signed from here on, so a time before 1970 comes out negative without
    // leaning on unsigned wrap-around and an out-of-range conversion.
    const std::int64_t micros = static_cast<std::int64_t>(ticks / 10) - 11644473600000000LL;
    return (micros / 1000000) * 10000000 + (micros % 1000000) * 10;
}

// Opens through the C runtime, so errors are errno values in the generic category, unlike the
// Win32 codes of most operations here. Transient failures are repeated at once, without a pause,
// up to the attempt limit.
file_handle windows_filesystem::open_file(const path& p, std::string_view mode, error& ec) {
    const std::wstring name = native_wstring(p);
    const std::wstring wide_mode = utf8_to_wide(mode);
    int code = 0;
    for (int attempt = 0; attempt < open_attempts; ++attempt) {
        if (std::FILE* file = ::_wfopen(name.c_str(), wide_mode.c_str())) {
            ec.clear();
            return file;
        }
        // Saved at once, as the code is used after the loop, when errno may have changed.
        code = errno;
        if (!is_retryable(code))
            break;
    }
    // The C runtime says "no such file" when the name passes MAX_PATH; say
    // what really went wrong.
    if (code == ENOENT && name.size() >= max_path_units)
        code = ENAMETOOLONG;
    ec = error(code, std::generic_category());
    return nullptr;
}

// This and the following stream operations only forward to the shared stdio functions, so their
// rules for null handles and for leaving `ec` alone apply.
bool windows_filesystem::close_file(file_handle& file, error& ec) {
    return detail::close_stream(file, ec);
}

bool windows_filesystem::read_file(file_handle& file, std::vector<std::uint8_t>& buffer,
                                   std::size_t count, error& ec) {
    return detail::read_stream(file, buffer, count, ec);
}

bool windows_filesystem::write_file(file_handle& file, const void* bytes, std::size_t count,
                                    error& ec) {
    return detail::write_stream(file, bytes, count, ec);
}

bool windows_filesystem::seek_file(file_handle& file, std::uint32_t offset, error& ec) {
    return detail::seek_stream_to(file, offset, ec);
}

// A missing file is an error here. DeleteFileW removes a link and not its target, and it refuses
// directories and read-only files with ERROR_ACCESS_DENIED.
bool windows_filesystem::remove_file(const path& p, error& ec) {
    if (!::DeleteFileW(native_wstring(p).c_str())) {
        ec = last_system_error();
        return false;
    }
    ec.clear();
    return true;
}

// Maps Win32 codes onto std::errc so that callers can compare without knowing the platform. The
// groups differ from is_not_found: ERROR_NOT_READY means not_found to status but no_such_device
// here.
std::error_condition portable_condition(const error& ec) {
    // Errors from the stdio side are already generic, and their default condition is the same
    // value.
    if (ec.category() != std::system_category())
        return ec.default_error_condition();
    std::errc mapped;
    switch (static_cast<DWORD>(ec.value())) {
    case ERROR_SUCCESS:
        // A default condition has value 0, so success maps to success.
        return std::error_condition{};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
        mapped = std::errc::no_such_file_or_directory;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CANNOT_MAKE:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
        mapped = std::errc::permission_denied;
        break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        mapped = std::errc::file_exists;
        break;
    case ERROR_DIR_NOT_EMPTY:
        mapped = std::errc::directory_not_empty;
        break;
    case ERROR_DIRECTORY:
        mapped = std::errc::not_a_directory;
        break;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
        mapped = std::errc::filename_too_long;
        break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        mapped = std::errc::no_space_on_device;
        break;
    case ERROR_NOT_SAME_DEVICE:
        mapped = std::errc::cross_device_link;
        break;
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_NOT_A_REPARSE_POINT:
        mapped = std::errc::invalid_argument;
        break;
    case ERROR_INVALID_HANDLE:
        mapped = std::errc::bad_file_descriptor;
        break;
    case ERROR_NOT_SUPPORTED:
        mapped = std::errc::not_supported;
        break;
    case ERROR_BUSY:
    case ERROR_BUSY_DRIVE:
        mapped = std::errc::device_or_resource_busy;
        break;
    case ERROR_NOT_READY:
        mapped = std::errc::no_such_device;
        break;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_CRC:
        mapped = std::errc::io_error;
        break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        mapped = std::errc::not_enough_memory;
        break;
    case ERROR_TOO_MANY_OPEN_FILES:
        mapped = std::errc::too_many_files_open;
        break;
    case ERROR_CANT_RESOLVE_FILENAME:
        mapped = std::errc::too_many_symbolic_link_levels;
        break;
    default:
        // An unlisted code keeps its number in the system category and therefore equals no
        // std::errc value.
        return std::error_condition(ec.value(), std::system_category());
    }
    return std::make_error_condition(mapped);
}

// The caller owns the returned object and sees only the base interface.
std::unique_ptr<base_filesystem> make_native_filesystem() {
    return std::make_unique<windows_filesystem>();
}

} // namespace tarvik::filesystem
