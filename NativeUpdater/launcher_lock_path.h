// Where the launcher's running-instance lock lives: one rule for the updater
// and the launcher, so the two sides cannot drift apart.
//
// On POSIX the launcher marks that it runs by holding any flock on a lock
// file, and the updater takes the same file with flock(LOCK_EX | LOCK_NB).
// The file is "$XDG_RUNTIME_DIR/<name>.lock" when XDG_RUNTIME_DIR names a
// directory owned by this user that grants no access to group or others;
// otherwise "<name>.lock" in the user's application-data folder
// (app_data_directory(), ~/.velmora_caverns), which is created with mode
// 0700 when it is missing, and none at all when that folder is another
// user's (make_app_data_directory). Never a shared folder such as /tmp:
// another user could create the file there first, or replace it, and the
// updater would no longer see the launcher. Without a home folder the
// application-data folder is the working directory; a lock file there that
// is not this user's is not used (launcher_instance_lock.h).
//
// On Windows the mark is the named mutex <name> and there is no file.
#pragma once

#include <string>

namespace tarvik::updater {

// The lock file for the lock `name` ("TarvikLauncher") as the rule above
// gives it; empty on Windows, and on POSIX when there is no folder of this
// user for it. Never throws.
std::string launcher_lock_file(const std::string& name);

} // namespace tarvik::updater
