// The home folder on POSIX: $HOME, written as "~" as a shell writes it.
#include "utils/SentryAPI.h"

#include <cstdlib>

SentryHomeFolder sentry_home_folder() {
    const char* home = std::getenv("HOME");
    SentryHomeFolder folder;
    folder.written_as = "~";
    if (home)
        folder.path = home;
    // "/" (or "//") is a root: every path is below it.
    if (folder.path.find_first_not_of('/') == std::string::npos)
        folder.path.clear();
    return folder;
}
