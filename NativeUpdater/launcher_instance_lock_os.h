// The OS side of launcher_instance_lock: one attempt at the named object and
// the closing of what it opened. posix/ and windows/ implement it; the
// holding logic around it is portable (launcher_instance_lock.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvik::updater::instance_lock_os {

// A file descriptor or a HANDLE, whichever the platform opens.
using os_handle = std::uintptr_t;

struct attempt {
    // Another process has the object; nothing is left open then.
    bool busy = false;
    // What to close on release, when the attempt opened something. A failure
    // other than "busy" opens nothing and still counts as held: no one can be
    // seen holding the name.
    std::optional<os_handle> handle;
    // No object could be had to look at (POSIX: no lock file of this user,
    // as with another user's file at its name): nobody's mark can be seen,
    // and the attempt counts as held all the same.
    bool unchecked = false;
};

attempt try_claim(const std::string& name);
void close_handle(os_handle handle);

} // namespace tarvik::updater::instance_lock_os
