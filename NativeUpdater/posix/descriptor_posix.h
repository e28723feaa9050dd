// File descriptors for the POSIX side of os.h: one owner per descriptor,
// errno kept across the clean-up, and a write that finishes what it starts.
// Internal to posix/.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>

namespace tarvik::updater::os::detail {

// Keeps errno across clean-up calls that may change it.
class errno_guard {
public:
    errno_guard() : saved_(errno) {}
    ~errno_guard() { errno = saved_; }
    errno_guard(const errno_guard&) = delete;
    errno_guard& operator=(const errno_guard&) = delete;

private:
    int saved_;
};

// Closes its descriptor when it goes, leaving errno as the failure that led
// there set it.
class scoped_fd {
public:
    explicit scoped_fd(int fd = -1) : fd_(fd) {}
    ~scoped_fd() { reset(); }
    scoped_fd(const scoped_fd&) = delete;
    scoped_fd& operator=(const scoped_fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset() {
        if (fd_ >= 0) {
            errno_guard keep;
            ::close(fd_);
            fd_ = -1;
        }
    }
    // Closes and reports the close's own result (a delayed write error).
    bool close_checked() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

private:
    int fd_;
};

// All of `bytes`, through interruptions and short writes; false with errno
// set when the descriptor takes no more.
inline bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace tarvik::updater::os::detail
