/*
 * Carries out the platform helpers with direct POSIX calls. A helper whose call fails returns
 * false and puts the errno text in why_not, which stays untouched on success. What POSIX lacks,
 * junctions and drive letters, is answered with a fixed refusal or an empty string.
 */
#include "platform_support.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::test {

bool make_symlink(const std::string& link, const std::string& target, bool, std::string& why_not) {
    if (::symlink(target.c_str(), link.c_str()) != 0) {
        why_not = std::string("symlink: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool make_junction(const std::string&, const std::string&, std::string& why_not) {
    why_not = "directory junctions exist on Windows only";
    return false;
}

bool make_sparse_file(const std::string& file, std::uint64_t size, std::string& why_not) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // ftruncate runs only if open succeeded. O_TRUNC has emptied the file, so growing it leaves
    // one hole with no data blocks.
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        // Built before close, which may change errno.
        why_not = std::string("cannot make a sparse file: ") + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

bool set_last_write_ticks(const std::string& file, std::int64_t ticks, std::string& why_not) {
    // Floor division: the nanoseconds of a timespec are never negative.
    std::int64_t seconds = ticks / 10000000;
    std::int64_t rest = ticks % 10000000;
    // For ticks = -1 the division gives 0 and rest -1; this makes it second -1 plus 9999999 ticks,
    // or 999999900 ns.
    if (rest < 0) {
        rest += 10000000;
        --seconds;
    }
    timespec times[2];
    times[0].tv_sec = 0;
    // Leaves the access time as it is; tv_sec is then ignored.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = static_cast<long>(rest * 100);
    if (::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0) {
        why_not = std::string("utimensat: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool set_read_only(const std::string& file, bool read_only, std::string& why_not) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        why_not = std::string("stat: ") + std::strerror(errno);
        return false;
    }
    const mode_t writable = S_IWUSR | S_IWGRP | S_IWOTH;
    // Not an exact undo: 0664 becomes 0444, then 0644, because only the owner's write bit returns.
    const mode_t mode = read_only ? (st.st_mode & ~writable) : (st.st_mode | S_IWUSR);
    // The mask drops the file type bits that st_mode also carries.
    if (::chmod(file.c_str(), mode & 07777) != 0) {
        why_not = std::string("chmod: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool deny_all_access(const std::string& folder, bool deny, std::string& why_not) {
    if (::chmod(folder.c_str(), deny ? 0 : 0700) != 0) {
        why_not = std::string("chmod: ") + std::strerror(errno);
        return false;
    }
    return true;
}

bool native_is_windows() {
    return false;
}
bool absolute_has_path_limit() {
    return false;
}

std::string unused_drive_root() {
    return "";
}

int long_missing_path_errno() {
    return ENOENT;
}

} // namespace tarvik::test
