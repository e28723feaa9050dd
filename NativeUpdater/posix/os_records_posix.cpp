// Records on POSIX (os.h). Read through O_NOFOLLOW|O_NONBLOCK, so a
// link, a FIFO or a device at the name is never opened as the record;
// written to a new temporary (O_EXCL, mode 0600) that rename(2), or for a
// record that need not be durable an exchange (put_in_place), puts at the
// name: a link there is replaced, never written through; another user's
// file there is left alone.
#include "../os.h"
#include "descriptor_posix.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tarvik::updater::os {

using detail::scoped_fd;
using detail::write_all;

std::optional<std::string> read_record(const native_string_t& file, std::size_t max_size) {
    const int saved_errno = errno;
    scoped_fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    std::optional<std::string> result;
    struct stat st {};
    if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid() && static_cast<std::uint64_t>(st.st_size) <= max_size) {
        std::string bytes(max_size + 1, '\0');
        std::size_t got = 0;
        bool failed = false;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                failed = true;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // A file that grew past the limit while it was read is not a record.
        if (!failed && got <= max_size) {
            bytes.resize(got);
            result = std::move(bytes);
        }
    }
    errno = saved_errno;
    return result;
}

namespace {

// Moves the written `temporary` to `file`. ext4 (auto_da_alloc) starts the
// write-back of a file renamed over another one inside rename() itself, half
// a millisecond while the player waits; a record that need not be durable
// is swapped in with RENAME_EXCHANGE instead, which leaves the write-back to
// the kernel, and the old record, now at the temporary name, is removed.
// Readers and kills see the same as with rename(): the old record or the new
// one. Only a file or a link is exchanged (rename() refuses to put a file
// over a folder); where the file system cannot exchange, or there is
// nothing to exchange with, rename() does it.
bool put_in_place(const native_string_t& temporary, const native_string_t& file, bool exchange) {
#ifdef RENAME_EXCHANGE
    if (exchange &&
        ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temporary.c_str());
        return true;
    }
#else
    (void)exchange;
#endif
    return ::rename(temporary.c_str(), file.c_str()) == 0;
}

} // namespace

bool replace_record(const native_string_t& folder, const native_string_t& file,
                    const native_string_t& temporary, std::string_view bytes, bool durable) {
    const int saved_errno = errno;
    // Another user's file at the name (planted in a shared working
    // directory) is theirs: not replaced. One that appears after this look
    // is replaced, which costs its owner nothing they could not undo.
    struct stat existing {};
    const bool exists = ::lstat(file.c_str(), &existing) == 0;
    if (exists && existing.st_uid != ::geteuid()) {
        errno = saved_errno;
        return false;
    }
    const bool exchange =
        !durable && exists && (S_ISREG(existing.st_mode) || S_ISLNK(existing.st_mode));
    scoped_fd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    bool ok = fd.valid();
    if (ok) {
        ok = write_all(fd.get(), bytes) && (!durable || ::fsync(fd.get()) == 0) &&
             fd.close_checked() && put_in_place(temporary, file, exchange);
        if (!ok)
            ::unlink(temporary.c_str());
    }
    if (ok && durable) {
        // The rename is only durable once the folder's entry is on disk;
        // a failing sync does not undo it, so it is not reported.
        scoped_fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.valid())
            ::fsync(dir.get());
    }
    errno = saved_errno;
    return ok;
}

} // namespace tarvik::updater::os
