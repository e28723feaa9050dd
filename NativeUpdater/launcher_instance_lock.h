// Detects the running launcher.
//
// The launcher keeps a named object alive while it runs; the updater tries
// to become that object's creator. Succeeding means no other process has it,
// i.e. the launcher has exited, and holding it keeps a launcher started in
// the meantime from seeing the name free.
//
//   Windows  a named mutex created with CreateMutexA; ERROR_ALREADY_EXISTS
//            means another process has it. The mutex is never waited on.
//   POSIX    an flock(LOCK_EX | LOCK_NB) on the lock file that
//            launcher_lock_file() names (launcher_lock_path.h).
//            The launcher holds any flock on the same file while it runs;
//            the kernel drops it when the process dies. The file is opened
//            with O_NOFOLLOW | O_CLOEXEC, mode 0600, and must be a regular
//            file owned by this user.
//
// A failure other than "someone else has it" (access denied, a lock file we
// will not trust) counts as held: the launcher is taken to have exited, and
// the file moves of the update will find out if it has not. On POSIX such a
// hold is marked unchecked(), so the run does not claim to have seen the
// launcher closed; refusing the update instead would let anyone who can
// plant a file at the lock's name keep the player from every update.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarvik::updater {

class launcher_instance_lock {
public:
    // Copies the name and makes one try_acquire attempt.
    explicit launcher_instance_lock(std::string name);
    ~launcher_instance_lock();
    launcher_instance_lock(const launcher_instance_lock&) = delete;
    launcher_instance_lock& operator=(const launcher_instance_lock&) = delete;

    // True when held; once held, returns true without a system call.
    bool try_acquire();
    // Closes the handle if one is open; always true.
    bool release();
    bool held() const { return held_; }
    // Held without a look: the last attempt found no lock file it could use
    // (POSIX: another user's file at its name, a link, no folder of this
    // user), so a running launcher could not have been seen.
    bool unchecked() const { return held_ && unchecked_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    // What to close on release (a file descriptor or a HANDLE): empty when
    // not held, and when held after a failure that opened nothing.
    std::optional<std::uintptr_t> handle_;
    bool held_ = false;
    bool unchecked_ = false;
};

} // namespace tarvik::updater
