// The download's file checks on POSIX: lstat first, so that a link is seen
// as a link; then an open that follows nothing and cannot block (a FIFO
// without a writer, a device), and fstat on that descriptor, which must
// still be the regular file lstat saw. Everything after is read through that
// descriptor, which verified_download keeps.
#include "../download_check.h"
#include "../download_refusals.h"
#include "../verified_download.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::updater {

namespace {

// Each phrase completes a sentence that starts with "is ", so it carries its own article.
const char* kind_of(mode_t mode) {
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "a file of an unknown kind";
}

download_verdict os_refusal(std::string_view what, int error) {
    return refusal::verdict(std::string(what) + " (" + std::strerror(error) + ")", error);
}

std::int64_t nanoseconds(const timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

verified_download::file_stamp stamp_of(const struct stat& st) {
    verified_download::file_stamp s;
    s.device = static_cast<std::uint64_t>(st.st_dev);
    s.file_id = static_cast<std::uint64_t>(st.st_ino);
    s.size = static_cast<std::uint64_t>(st.st_size);
    s.mode = static_cast<std::uint32_t>(st.st_mode);
    s.modified = nanoseconds(st.st_mtim);
    s.changed = nanoseconds(st.st_ctim);
    return s;
}

} // namespace

std::int32_t verified_download::no_longer_checked_error() {
    return ESTALE;
}

std::int32_t verified_download::not_held_error() {
    return EBADF;
}

download_verdict verified_download::open_file() {
    struct stat seen {};
    if (::lstat(file_.c_str(), &seen) != 0)
        return os_refusal(refusal::NOT_FOUND, errno);
    if (!S_ISREG(seen.st_mode))
        return refusal::verdict(refusal::not_a_regular_file(kind_of(seen.st_mode)));

    const int fd = ::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return os_refusal(refusal::NOT_OPENED, errno);
    handle_ = fd;
    struct stat opened {};
    if (::fstat(fd, &opened) != 0)
        return os_refusal(refusal::NOT_EXAMINED, errno);
    if (!S_ISREG(opened.st_mode))
        return refusal::verdict(refusal::not_a_regular_file(kind_of(opened.st_mode)));
    if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
        return refusal::verdict(refusal::REPLACED);
    if (opened.st_size == 0)
        return refusal::verdict(refusal::EMPTY);
    if (!(opened.st_mode & S_IXUSR)) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(opened.st_mode & 07777));
        return refusal::verdict(std::string(refusal::NOT_EXECUTABLE) + mode + ")");
    }
    stamp_ = stamp_of(opened);
    download_verdict accepted;
    accepted.ok = true;
    return accepted;
}

bool verified_download::read_at(std::uint64_t offset, void* out, std::size_t size, std::size_t& got,
                                std::string& reason) const {
    got = 0;
    for (;;) {
        const ssize_t n = ::pread(static_cast<int>(handle_), out, size, static_cast<off_t>(offset));
        if (n >= 0) {
            got = static_cast<std::size_t>(n);
            return true;
        }
        if (errno != EINTR) {
            reason = std::strerror(errno);
            return false;
        }
    }
}

bool verified_download::read_stamp(file_stamp& out) const {
    struct stat st {};
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &st) != 0)
        return false;
    out = stamp_of(st);
    return true;
}

void verified_download::close() {
    if (handle_ >= 0) {
        const int saved = errno;
        ::close(static_cast<int>(handle_));
        errno = saved;
        handle_ = -1;
    }
}

} // namespace tarvik::updater
