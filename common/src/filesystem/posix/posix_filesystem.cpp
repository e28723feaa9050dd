#include "filesystem/posix/posix_filesystem.h"

#include "filesystem/stdio_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

namespace tarvik::filesystem {

namespace detail {

std::int64_t tell_stream(std::FILE* file) {
    return ::ftello(file);
}

int seek_stream(std::FILE* file, std::int64_t offset, int origin) {
    return ::fseeko(file, static_cast<off_t>(offset), origin);
}

} // namespace detail

namespace {

using detail::checked_size;
using detail::generic_error;
using detail::generic_error_from_errno;
using detail::is_retryable;

error system_error_from_errno() {
    return error(errno, std::system_category());
}

// The Windows not-found set (missing file, missing folder on the way, bad
// drive) becomes, on POSIX, a missing entry or a file standing where a folder
// of the path should be.
bool is_not_found(int code) {
    return code == ENOENT || code == ENOTDIR;
}

file_type type_of(mode_t mode) {
    if (S_ISDIR(mode))
        return file_type::directory;
    if (S_ISREG(mode))
        return file_type::regular;
    if (S_ISLNK(mode))
        return file_type::symlink;
    // FIFOs, sockets and devices exist but are neither files nor folders the
    // layer knows how to treat; Windows reports other reparse kinds likewise.
    return file_type::unknown;
}

file_status status_with(int (*stat_call)(const char*, struct stat*), const path& p, error& ec) {
    struct stat st {};
    if (stat_call(posix_string(p).c_str(), &st) != 0) {
        if (is_not_found(errno)) {
            ec.clear();
            return file_status{file_type::not_found, 0xFFFF};
        }
        ec = system_error_from_errno();
        return file_status{file_type::status_error, 0xFFFF};
    }
    ec.clear();
    return file_status{type_of(st.st_mode), 0xFFFF};
}

// rename(2) is atomic but not durable until the directory entry reaches the
// disk; flush the folder the way MOVEFILE_WRITE_THROUGH does on Windows.
void sync_directory(const path& directory) {
    const int fd = ::open(posix_string(directory).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

class dir_holder {
public:
    explicit dir_holder(DIR* dir) : dir_(dir) {}
    ~dir_holder() {
        if (dir_)
            ::closedir(dir_);
    }
    dir_holder(const dir_holder&) = delete;
    dir_holder& operator=(const dir_holder&) = delete;
    DIR* get() const { return dir_; }

private:
    DIR* dir_;
};

} // namespace

// The listing on opendir/readdir: the same observable rules as the Win32
// listing (no "." or "..", at_end only after the call that found nothing).
class posix_directory final : public base_directory {
public:
    posix_directory(const path& p, error& ec) : dir_(::opendir(posix_string(p).c_str())) {
        if (!dir_.get()) {
            ec = system_error_from_errno();
            end_ = true;
            return;
        }
        ec.clear();
    }

    bool next(error& ec, std::string& name) override {
        if (!dir_.get()) {
            ec = generic_error(std::errc::invalid_argument);
            name.clear();
            return false;
        }
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir_.get());
            if (!entry) {
                if (errno != 0)
                    ec = system_error_from_errno();
                else
                    ec.clear();
                name.clear();
                end_ = true;
                return false;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            name = entry->d_name;
            ec.clear();
            return true;
        }
    }

    bool at_end() const override { return end_; }

private:
    dir_holder dir_;
    bool end_ = false;
};

bool posix_filesystem::exists(const path& p, error& ec) {
    // lstat, like GetFileAttributesW, which does not follow a link: a
    // dangling link still is an entry with that name.
    struct stat st {};
    if (::lstat(posix_string(p).c_str(), &st) != 0) {
        if (!is_not_found(errno))
            ec = system_error_from_errno();
        return false;
    }
    ec.clear();
    return true;
}

file_status posix_filesystem::status(const path& p, error& ec) {
    return status_with(::stat, p, ec);
}

file_status posix_filesystem::symlink_status(const path& p, error& ec) {
    return status_with(::lstat, p, ec);
}

std::int32_t posix_filesystem::handle_size(file_handle& file, error& ec) {
    return detail::stream_size(file, ec);
}

std::int32_t posix_filesystem::file_size(const path& p, error& ec) {
    struct stat st {};
    if (::stat(posix_string(p).c_str(), &st) != 0) {
        ec = system_error_from_errno();
        return -1;
    }
    // CreateFileW refuses a folder; stat would hand out its block size.
    if (S_ISDIR(st.st_mode)) {
        ec = error(EISDIR, std::system_category());
        return -1;
    }
    ec.clear();
    return checked_size(st.st_size, ec);
}

path posix_filesystem::read_symlink(const path& p, error& ec) {
    // No NT prefixes and no diagnostic lines here: a POSIX link target is
    // plain path text.
    std::string target(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(posix_string(p).c_str(), target.data(), target.size());
        if (length < 0) {
            ec = system_error_from_errno();
            return path{};
        }
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            break;
        }
        target.resize(target.size() * 2);
    }
    ec.clear();
    return parse_posix(target);
}

bool posix_filesystem::is_writable(const path& p, error& ec) {
    const file_status st = status(p, ec);
    if (ec)
        return false;
    if (st.type == file_type::directory)
        return detail::can_create_file_in(*this, p, ec);
    if (::access(posix_string(p).c_str(), W_OK) == 0) {
        ec.clear();
        return true;
    }
    ec = detail::access_error(errno);
    return false;
}

std::unique_ptr<base_directory> posix_filesystem::open_directory(const path& p, error& ec) {
    return std::make_unique<posix_directory>(p, ec);
}

space_info posix_filesystem::space(const path& p, error& ec) {
    const path target = detail::space_query_folder(*this, p, ec);
    if (ec)
        return space_info{};
    struct statvfs vfs {};
    if (::statvfs(posix_string(target).c_str(), &vfs) != 0) {
        ec = system_error_from_errno();
        return space_info{};
    }
    const std::uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    space_info info;
    info.valid = true;
    info.capacity = static_cast<std::uint64_t>(vfs.f_blocks) * unit;
    info.free = static_cast<std::uint64_t>(vfs.f_bfree) * unit;
    info.available = static_cast<std::uint64_t>(vfs.f_bavail) * unit;
    return info;
}

bool posix_filesystem::create_file_of_size(const path& p, std::uint32_t size, error& ec) {
    return detail::create_file_of_size(*this, p, size, ec);
}

path posix_filesystem::temp_directory_path(error& ec) {
    // TMPDIR is the POSIX counterpart of GetTempPathW's TMP/TEMP lookup;
    // /tmp plays the part of its fallback.
    ec.clear();
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && *tmpdir)
        return parse_posix(tmpdir);
    return parse_posix("/tmp");
}

path posix_filesystem::current_path(error& ec) {
    std::string buffer(256, '\0');
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) {
            buffer.resize(std::strlen(buffer.c_str()));
            ec.clear();
            return parse_posix(buffer);
        }
        if (errno != ERANGE) {
            ec = system_error_from_errno();
            return path{};
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool posix_filesystem::set_current_path(const path& p, error& ec) {
    if (::chdir(posix_string(p).c_str()) != 0) {
        ec = system_error_from_errno();
        return false;
    }
    ec.clear();
    return true;
}

path posix_filesystem::absolute(const path& p, error& ec) {
    // GetFullPathNameW joins with the current folder and folds "." and ".."
    // without touching the disk; POSIX has no such call, so do the same
    // lexically. POSIX paths have no 260-unit limit to enforce.
    if (p.root == "/") {
        ec.clear();
        return lexically_normal(p);
    }
    const path current = current_path(ec);
    if (ec)
        return path{};
    return lexically_normal(join(current, p));
}

bool posix_filesystem::create_directory(const path& p, error& ec) {
    if (::mkdir(posix_string(p).c_str(), 0777) != 0 && errno != EEXIST) {
        ec = system_error_from_errno();
        return false;
    }
    ec.clear();
    return true;
}

bool posix_filesystem::remove_directory(const path& p, error& ec) {
    symlink_status(p, ec);
    if (ec && portable_condition(ec) == std::errc::no_such_file_or_directory)
        return true;
    if (::rmdir(posix_string(p).c_str()) != 0) {
        ec = system_error_from_errno();
        return false;
    }
    ec.clear();
    return true;
}

bool posix_filesystem::rename(const path& from, const path& to, error& ec) {
    if (::rename(posix_string(from).c_str(), posix_string(to).c_str()) != 0) {
        ec = system_error_from_errno();
        return false;
    }
    const path to_dir = parent_path(to);
    const path from_dir = parent_path(from);
    sync_directory(to_dir);
    if (from_dir != to_dir)
        sync_directory(from_dir);
    ec.clear();
    return true;
}

std::int64_t posix_filesystem::last_write_time(const path& p, error& ec) {
    struct stat st {};
    if (::stat(posix_string(p).c_str(), &st) != 0) {
        ec = system_error_from_errno();
        return 0;
    }
    ec.clear();
    // Microsecond precision, as the Win32 conversion delivers.
    return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10000000 +
           static_cast<std::int64_t>(st.st_mtim.tv_nsec / 1000) * 10;
}

file_handle posix_filesystem::open_file(const path& p, std::string_view mode, error& ec) {
    const std::string name = posix_string(p);
    const std::string mode_text(mode);
    for (;;) {
        if (std::FILE* file = std::fopen(name.c_str(), mode_text.c_str())) {
            // Keep our streams out of the launcher the updater starts.
            ::fcntl(::fileno(file), F_SETFD, FD_CLOEXEC);
            ec.clear();
            return file;
        }
        if (is_retryable(errno))
            continue;
        // No 260-unit rule: POSIX reports ENAMETOOLONG itself when a name
        // really is too long.
        ec = generic_error_from_errno();
        return nullptr;
    }
}

bool posix_filesystem::close_file(file_handle& file, error& ec) {
    return detail::close_stream(file, ec);
}

bool posix_filesystem::read_file(file_handle& file, std::vector<std::uint8_t>& buffer,
                                 std::size_t count, error& ec) {
    return detail::read_stream(file, buffer, count, ec);
}

bool posix_filesystem::write_file(file_handle& file, const void* bytes, std::size_t count,
                                  error& ec) {
    return detail::write_stream(file, bytes, count, ec);
}

bool posix_filesystem::seek_file(file_handle& file, std::uint32_t offset, error& ec) {
    return detail::seek_stream_to(file, offset, ec);
}

bool posix_filesystem::remove_file(const path& p, error& ec) {
    if (::unlink(posix_string(p).c_str()) != 0) {
        ec = system_error_from_errno();
        return false;
    }
    ec.clear();
    return true;
}

std::error_condition portable_condition(const error& ec) {
    return ec.default_error_condition();
}

std::unique_ptr<base_filesystem> make_native_filesystem() {
    return std::make_unique<posix_filesystem>();
}

} // namespace tarvik::filesystem
