// The launcher lock on Windows (os.h): the creator of a named mutex.
#include "../os.h"

#include "filesystem/windows/windows_support.h"

namespace tarvik::updater::os {

lock_attempt try_claim_lock(const std::string& name) {
    lock_attempt result;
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
        result.handle = reinterpret_cast<lock_handle>(handle);
    return result;
}

void close_lock(lock_handle handle) {
    CloseHandle(reinterpret_cast<HANDLE>(handle));
}

} // namespace tarvik::updater::os
