#include "build/app_data_folder.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::detail {

// The product keeps its files in $HOME/<app_data_name> on POSIX systems
// (~/.velmora_caverns by default), next to the launcher's own.
std::optional<filesystem::path> user_app_data_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        return std::nullopt;
    return filesystem::parse_posix(home);
}

void make_folder(const filesystem::path& folder) {
    const std::string name = filesystem::os_string(folder);
    const int saved_errno = errno;
    // 0700 whatever the umask: what the product keeps there (the log with
    // its paths, the records) is nobody else's business.
    ::mkdir(name.c_str(), 0700);
    errno = saved_errno;
}

bool is_own_folder(const filesystem::path& folder) {
    const std::string name = filesystem::os_string(folder);
    const int saved_errno = errno;
    struct stat st {};
    const bool own =
        ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    errno = saved_errno;
    return own;
}

} // namespace tarvik::detail
