/*
 * Implements input_file on POSIX descriptors. open() judges the file by the descriptor it got
 * rather than by the path, so a rename in between cannot swap the file being checked, and read()
 * counts the bytes against the limit open() stored. The descriptor goes into handle_ before the
 * checks, so after a refusal the destructor still closes it. Call open() once per object and
 * read() only after it returned DONE.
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

std::string system_message(int code) {
    return std::error_code(code, std::system_category()).message();
}

std::string larger_than(std::uint64_t max_size) {
    return "it is larger than " + std::to_string(max_size) + " bytes";
}

} // namespace

input_file::~input_file() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

read_status input_file::open(const filesystem::native_string_t& path, std::uint64_t max_size,
                             std::string& reason) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer; the type is checked on the descriptor right after.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (code == ENOENT) {
            return read_status::MISSING;
        }
        // With O_NOFOLLOW a link as the last part of the path fails with ELOOP.
        reason = code == ELOOP ? "it is a symbolic link" : system_message(code);
        return read_status::REFUSED;
    }
    handle_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        reason = system_message(errno);
        return read_status::REFUSED;
    }
    if (!S_ISREG(st.st_mode)) {
        reason = S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file";
        return read_status::REFUSED;
    }
    if (static_cast<std::uint64_t>(st.st_size) > max_size) {
        reason = larger_than(max_size);
        return read_status::TOO_LARGE;
    }
    max_size_ = max_size;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return read_status::DONE;
}

read_status input_file::read(std::uint8_t* out, std::size_t size, std::size_t& got,
                             std::string& reason) {
    got = 0;
    if (handle_ < 0) {
        reason = system_message(EBADF);
        return read_status::REFUSED;
    }
    // Only an interrupted call goes round again; a short read is returned as it is.
    for (;;) {
        const ssize_t n = ::read(static_cast<int>(handle_), out, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            reason = system_message(errno);
            return read_status::REFUSED;
        }
        total_ += static_cast<std::uint64_t>(n);
        // With a limit of 10, pieces of 6 and 5 bytes make 11 and are refused here; got stays 0,
        // so the second piece is not reported.
        if (total_ > max_size_) { // grew while being read
            reason = larger_than(max_size_);
            return read_status::TOO_LARGE;
        }
        got = static_cast<std::size_t>(n);
        return read_status::DONE;
    }
}

} // namespace tarvik::minisign::detail
