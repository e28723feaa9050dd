// The one way into <windows.h> for the whole code base (internal: never
// include it from a public header). Keeps the macros that would otherwise
// collide with our names (min/max, ERROR from wingdi.h) out, and holds the
// one RAII holder for a kernel handle.
#pragma once

#ifndef _WIN32
#error "windows_support.h is for Windows builds only"
#endif

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef NOGDI
#define NOGDI
#endif

#include <windows.h>

#ifdef ERROR
#undef ERROR
#endif

namespace tarvik::filesystem {

// Owns a handle from CreateFileW and its kin; closes it unless the call failed
// (INVALID_HANDLE_VALUE, or null from the calls that report failure so).
class scoped_handle {
public:
    explicit scoped_handle(HANDLE handle) : handle_(handle) {}
    ~scoped_handle() {
        if (valid())
            ::CloseHandle(handle_);
    }
    scoped_handle(const scoped_handle&) = delete;
    scoped_handle& operator=(const scoped_handle&) = delete;
    bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    HANDLE get() const { return handle_; }
    // Closes the handle early (before the file is renamed or deleted),
    // keeping the thread's last error.
    void close() {
        if (valid()) {
            const DWORD saved = ::GetLastError();
            ::CloseHandle(handle_);
            ::SetLastError(saved);
        }
        handle_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE handle_;
};

} // namespace tarvik::filesystem
