/*
 * Keeps one named lock: the constructor makes the first attempt, try_acquire() can be repeated
 * while another process has it, and release() or destruction gives it up.
 */
#include "launcher_instance_lock.h"

#include "os.h"

#include <utility>

namespace tarvik::updater {

launcher_instance_lock::launcher_instance_lock(std::string name) : name_(std::move(name)) {
    try_acquire();
}

launcher_instance_lock::~launcher_instance_lock() {
    release();
}

bool launcher_instance_lock::try_acquire() {
    if (held_)
        return true;
    const os::lock_attempt attempt = os::try_claim_lock(name_);
    held_ = !attempt.busy;
    if (held_) {
        handle_ = attempt.handle;
        unchecked_ = attempt.unchecked;
    }
    return held_;
}

bool launcher_instance_lock::release() {
    // A hold that opened nothing has no handle to close.
    if (handle_) {
        os::close_lock(*handle_);
        handle_.reset();
    }
    held_ = false;
    unchecked_ = false;
    return true;
}

} // namespace tarvik::updater
