// launcher_instance_lock on Windows: the creator of a named mutex.
#include "../launcher_instance_lock.h"

#include "filesystem/windows/windows_support.h"

namespace tarvik::updater {

struct launcher_instance_lock::HandleCell {
    HANDLE handle = nullptr;
};

launcher_instance_lock::launcher_instance_lock(std::string name)
    : name_(std::move(name)), handle_(std::make_unique<HandleCell>()) {
    try_acquire();
}

launcher_instance_lock::~launcher_instance_lock() {
    release();
}

bool launcher_instance_lock::try_acquire() {
    if (held_)
        return true;
    HANDLE handle = CreateMutexA(nullptr, FALSE, name_.c_str());
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        if (handle)
            CloseHandle(handle);
        handle_->handle = nullptr;
        held_ = false;
        return held_;
    }
    // Any other failure leaves a null handle and counts as held: no one
    // can be seen holding the name.
    handle_->handle = handle;
    held_ = true;
    return held_;
}

bool launcher_instance_lock::release() {
    if (handle_ && handle_->handle) {
        CloseHandle(handle_->handle);
        handle_->handle = nullptr;
    }
    held_ = false;
    return true;
}

} // namespace tarvik::updater
