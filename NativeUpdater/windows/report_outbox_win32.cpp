// The outbox's lock on Windows: ".lock" in the folder opened with no
// sharing at all, so that a second open fails with a sharing violation
// until the holder closes it; Windows closes it with the process, however
// the process ends. A reparse point at the name is not opened.
#include "../report_outbox.h"

#include "filesystem/windows/windows_support.h"

namespace tarvik::updater {

outbox_lock::~outbox_lock() {
    if (handle_ != -1)
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

outbox_lock::outbox_lock(outbox_lock&& other) noexcept : handle_(other.handle_) {
    other.handle_ = -1;
}

outbox_lock& outbox_lock::operator=(outbox_lock&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1)
            ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

std::optional<outbox_lock> outbox_lock::try_take(const filesystem::path& folder) {
    const DWORD saved_error = ::GetLastError();
    const std::wstring file = filesystem::os_string(filesystem::join(folder, ".lock"));
    const HANDLE h =
        ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    std::optional<outbox_lock> lock;
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileType(h) == FILE_TYPE_DISK && ::GetFileInformationByHandle(h, &info) &&
            (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ==
                0) {
            lock.emplace();
            lock->handle_ = reinterpret_cast<std::intptr_t>(h);
        } else {
            ::CloseHandle(h);
        }
    }
    ::SetLastError(saved_error);
    return lock;
}

} // namespace tarvik::updater
