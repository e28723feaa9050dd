// launcher_instance_lock on Windows: the creator of a named mutex.
#include "../launcher_instance_lock_os.h"

#include "filesystem/windows/windows_support.h"

namespace tarvik::updater::instance_lock_os {

attempt try_claim(const std::string& name) {
    attempt result;
    HANDLE handle = CreateMutexA(nullptr, FALSE, name.c_str());
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) {
        if (handle)
            CloseHandle(handle);
        result.busy = true;
        return result;
    }
    // Any other failure leaves a null handle and counts as held.
    if (handle)
        result.handle = reinterpret_cast<os_handle>(handle);
    return result;
}

void close_handle(os_handle handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

} // namespace tarvik::updater::instance_lock_os
