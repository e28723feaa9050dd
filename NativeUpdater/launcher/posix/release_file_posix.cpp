// The download file on POSIX: one descriptor, pread and pwrite.
#include "../release_file_os.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarvik::launcher::os {

namespace {

// Thread-safe, unlike strerror: the worker writes while the caller reads.
std::string error_text(int code) {
    return std::generic_category().message(code) + " (" + std::to_string(code) + ")";
}

int descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

} // namespace

transfer_file::~transfer_file() {
    close();
}

std::string transfer_file::display_name() const {
    return name_;
}

void transfer_file::close() {
    if (handle_ >= 0)
        ::close(descriptor(handle_));
    handle_ = -1;
}

bool transfer_file::open(const native_string_t& name, std::string& message) {
    close();
    name_ = name;
    // O_NONBLOCK: a FIFO or a device at the name must not hold the open;
    // it is refused below in any case.
    const int fd =
        ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0755);
    if (fd < 0) {
        const int code = errno;
        message = "The download file " + name + " could not be opened" +
                  (code == ELOOP ? " (it is a symbolic link, which is not followed)" : "") + ": " +
                  error_text(code);
        return false;
    }
    handle_ = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        message = "The download file " + name + " could not be examined: " + error_text(errno);
        close();
        return false;
    }
    const char* refusal = nullptr;
    if (!S_ISREG(info.st_mode))
        refusal = "is not a regular file";
    else if (info.st_uid != ::geteuid())
        refusal = "belongs to another user";
    else if (info.st_nlink > 1)
        refusal = "has another name besides (a hard link)";
    if (refusal) {
        message = "The download file " + name + " " + refusal + "; it is left as it is.";
        close();
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return true;
}

bool transfer_file::length(std::uint64_t& length, std::string& message) const {
    struct stat info {};
    if (::fstat(descriptor(handle_), &info) != 0) {
        message = "The download file " + name_ + " could not be examined: " + error_text(errno);
        return false;
    }
    length = static_cast<std::uint64_t>(info.st_size);
    return true;
}

bool transfer_file::truncate(std::uint64_t length, std::string& message) {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::ftruncate(descriptor(handle_), static_cast<off_t>(length)) != 0) {
        message = "The download file " + name_ + " could not be cut to " + std::to_string(length) +
                  " bytes: " + error_text(errno);
        return false;
    }
    return true;
}

bool transfer_file::write_at(std::uint64_t offset, const char* data, std::size_t size,
                             std::string& message) {
    while (size > 0) {
        const ssize_t n = ::pwrite(descriptor(handle_), data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            message = "The download file " + name_ + " could not be written at byte " +
                      std::to_string(offset) + ": " + error_text(n < 0 ? errno : EIO);
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::int64_t transfer_file::read_at(std::uint64_t offset, char* data, std::size_t size,
                                    std::string& message) const {
    for (;;) {
        const ssize_t n = ::pread(descriptor(handle_), data, size, static_cast<off_t>(offset));
        if (n >= 0)
            return n;
        if (errno != EINTR) {
            message = "The download file " + name_ + " could not be read at byte " +
                      std::to_string(offset) + ": " + error_text(errno);
            return -1;
        }
    }
}

bool transfer_file::remove(std::string& message) {
    // Only the file this descriptor holds: the name is checked against it,
    // so a file or link put there since is not what goes.
    struct stat held {};
    struct stat named {};
    const bool same = ::fstat(descriptor(handle_), &held) == 0 &&
                      ::lstat(name_.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                      held.st_ino == named.st_ino;
    const bool removed = same && ::unlink(name_.c_str()) == 0;
    const int code = errno;
    close();
    if (!removed) {
        message = "The download file " + name_ + " could not be removed" +
                  (same ? ": " + error_text(code) : ": another file has taken its name");
        return false;
    }
    return true;
}

} // namespace tarvik::launcher::os
