#include "launcher_instance_lock.h"

#include "launcher_instance_lock_os.h"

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
    const instance_lock_os::attempt attempt = instance_lock_os::try_claim(name_);
    held_ = !attempt.busy;
    if (held_) {
        handle_ = attempt.handle;
        unchecked_ = attempt.unchecked;
    }
    return held_;
}

bool launcher_instance_lock::release() {
    if (handle_) {
        instance_lock_os::close_handle(*handle_);
        handle_.reset();
    }
    held_ = false;
    unchecked_ = false;
    return true;
}

} // namespace tarvik::updater
