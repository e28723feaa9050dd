// launcher_instance_lock on POSIX: an flock on a lock file named after the
// object (see the header for the path rules).
#include "../launcher_instance_lock_os.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::updater::instance_lock_os {

namespace {

std::string lock_file_path(const std::string& name) {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime_dir && *runtime_dir && ::stat(runtime_dir, &st) == 0 && S_ISDIR(st.st_mode))
        return std::string(runtime_dir) + "/" + name + ".lock";
    return "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
}

// -1 when the file cannot be opened or is not one we can trust: not a
// regular file, or not ours (in /tmp anyone could have made it first).
int open_lock_file(const std::string& file) {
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

attempt try_claim(const std::string& name) {
    attempt result;
    const int fd = open_lock_file(lock_file_path(name));
    // A file that cannot be opened is like a CreateMutexA that fails for
    // another reason than "exists": no one can be seen holding it.
    if (fd < 0)
        return result;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result.busy = errno == EWOULDBLOCK;
        ::close(fd);
        return result;
    }
    result.handle = static_cast<os_handle>(fd);
    return result;
}

void close_handle(os_handle handle) {
    ::close(static_cast<int>(handle));
}

} // namespace tarvik::updater::instance_lock_os
