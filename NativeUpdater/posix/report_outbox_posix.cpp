// The outbox's lock on POSIX: flock(2) on ".lock" in the folder, opened
// without following a link, mode 0600, and only when it is a regular file
// of this user. The kernel drops the lock with the process's last
// descriptor of it, however the process ends.
#include "../report_outbox.h"

#include "filesystem/encoding.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::updater {

outbox_lock::~outbox_lock() {
    if (handle_ >= 0)
        ::close(static_cast<int>(handle_));
}

outbox_lock::outbox_lock(outbox_lock&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

outbox_lock& outbox_lock::operator=(outbox_lock&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0)
            ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

std::optional<outbox_lock> outbox_lock::try_take(const filesystem::path& folder) {
    const int saved_errno = errno;
    const std::string file = filesystem::os_string(filesystem::join(folder, ".lock"));
    const int fd =
        ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    std::optional<outbox_lock> lock;
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock.emplace();
            lock->handle_ = fd;
        } else {
            ::close(fd);
        }
    }
    errno = saved_errno;
    return lock;
}

} // namespace tarvik::updater
