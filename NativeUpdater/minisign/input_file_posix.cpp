/*
 * Streams one file to the sink and reports the outcome as a read_status. The path is resolved
 * once, by open; the type, the size and the bytes then come from that one descriptor, so replacing
 * the name later cannot switch the file under the checks. The sink may have received part of the
 * data before a failure, so only DONE makes what it collected complete.
 */
#include "minisign/input_file.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarvik::minisign::detail {

namespace {

// Owns the descriptor so each return path closes it. Copying is deleted because two owners would
// close the same number twice.
class scoped_fd {
public:
    explicit scoped_fd(int fd) : fd_(fd) {}
    ~scoped_fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    scoped_fd(const scoped_fd&) = delete;
    scoped_fd& operator=(const scoped_fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string system_message(int code) {
    return std::error_code(code, std::system_category()).message();
}

} // namespace

read_status read_file(const filesystem::native_string_t& path, std::uint64_t max_size,
                      std::size_t chunk_size,
                      const std::function<void(const std::uint8_t*, std::size_t)>& sink,
                      std::string& reason) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer; the type is checked on the descriptor right after.
    const scoped_fd fd(
        ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ENOENT) {
            return read_status::MISSING;
        }
        // With O_NOFOLLOW, open fails with ELOOP when the last component of the path is a link.
        reason = code == ELOOP ? "it is a symbolic link" : system_message(code);
        return read_status::REFUSED;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        reason = system_message(errno);
        return read_status::REFUSED;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
        return read_status::REFUSED;
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_size) {
        reason = "it is larger than " + std::to_string(max_size) + " bytes";
        return read_status::TOO_LARGE;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    // chunk_size must be above zero: a read of zero bytes returns 0, which the loop takes for the
    // end of the file.
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[chunk_size]);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer.get(), chunk_size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            reason = system_message(errno);
            return read_status::REFUSED;
        }
        if (n == 0) {
            return read_status::DONE;
        }
        // Counted before the sink is called, so the sink never gets more than max_size bytes in
        // total.
        total += static_cast<std::uint64_t>(n);
        if (total > max_size) { // grew while being read
            reason = "it is larger than " + std::to_string(max_size) + " bytes";
            return read_status::TOO_LARGE;
        }
        sink(buffer.get(), static_cast<std::size_t>(n));
    }
}

} // namespace tarvik::minisign::detail
