// The launcher lock on POSIX (os.h): an flock on a lock file named after
// the object, where launcher_lock_file() puts it.
#include "../os.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::updater::os {

namespace {

// -1 when the file cannot be opened or is not one we can trust: not a
// regular file, or not ours.
int open_lock_file(const std::string& file) {
    if (file.empty())
        return -1;
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

lock_attempt try_claim_lock(const std::string& name) {
    lock_attempt result;
    const int fd = open_lock_file(launcher_lock_file(name));
    // A file that cannot be opened is like a CreateMutexA that fails for
    // another reason than "exists": no one can be seen holding it. A file
    // of another user is never locked: its owner could hold it for ever.
    if (fd < 0) {
        result.unchecked = true;
        return result;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result.busy = errno == EWOULDBLOCK;
        ::close(fd);
        return result;
    }
    result.handle = static_cast<lock_handle>(fd);
    return result;
}

void close_lock(lock_handle handle) {
    ::close(static_cast<int>(handle));
}

} // namespace tarvik::updater::os
