#include "../launcher_lock_path.h"

#include "build/build_info.h"
#include "filesystem/path.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::updater {

namespace {

// A runtime directory someone else can write to (or that is not ours) would
// let them replace the lock file under a running launcher.
bool private_runtime_directory(const char* dir) {
    if (dir == nullptr || *dir != '/')
        return false;
    struct stat st {};
    return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

} // namespace

std::string launcher_lock_file(const std::string& name) {
    const int saved_errno = errno;
    std::string file;
    try {
        const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
        if (private_runtime_directory(runtime_dir)) {
            file = std::string(runtime_dir) + "/" + name + ".lock";
        } else {
            // A folder of another user is no place for it: that user could
            // replace the file under a running launcher.
            const filesystem::path folder = app_data_directory();
            if (make_app_data_directory(folder))
                file = filesystem::os_string(folder) + "/" + name + ".lock";
        }
    } catch (...) {
        file.clear();
    }
    errno = saved_errno;
    return file;
}

} // namespace tarvik::updater
