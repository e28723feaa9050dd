// The download's file checks on Windows: the attributes first, so that a
// reparse point (a symbolic link, a junction, a mount point) is seen as
// itself; then an open of the name itself (FILE_FLAG_OPEN_REPARSE_POINT) that
// must be a disk file (not a pipe or a device), whose attributes are read
// again from the handle. Everything after is read through that handle,
// which verified_download keeps.
//
// The handle is shared for reading only and asks for DELETE (with
// SYNCHRONIZE, which a rename through it wants): while it is open no one
// else can write to the file, rename it or delete it, and the install can
// rename it through the handle.
#include "../download_check.h"
#include "../download_refusals.h"
#include "../verified_download.h"

#include "filesystem/windows/windows_support.h"

#include <system_error>

namespace tarvik::updater {

namespace {

download_verdict os_refusal(std::string_view what, DWORD error) {
    return refusal::verdict(std::string(what) + " (error " + std::to_string(error) + ")",
                            static_cast<std::int32_t>(error));
}

// The reparse test comes first because a junction has the directory attribute too and would
// otherwise be reported as a directory. Null means neither applies.
const char* kind_of(DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return "a reparse point (a link, junction or mount point)";
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return "a directory";
    return nullptr;
}

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

std::int32_t verified_download::no_longer_checked_error() {
    return ERROR_FILE_INVALID;
}

std::int32_t verified_download::not_held_error() {
    return ERROR_INVALID_HANDLE;
}

download_verdict verified_download::open_file() {
    const DWORD attributes = GetFileAttributesW(file_.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return os_refusal(refusal::NOT_FOUND, GetLastError());
    if (const char* kind = kind_of(attributes))
        return refusal::verdict(refusal::not_a_regular_file(kind));

    const HANDLE h =
        CreateFileW(file_.c_str(), GENERIC_READ | DELETE | SYNCHRONIZE, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return os_refusal(refusal::NOT_OPENED, GetLastError());
    handle_ = reinterpret_cast<std::intptr_t>(h);
    if (GetFileType(h) != FILE_TYPE_DISK)
        return refusal::verdict(refusal::not_a_regular_file("a pipe or a device"));
    if (!read_stamp(stamp_))
        return os_refusal(refusal::NOT_EXAMINED, GetLastError());
    if (const char* kind = kind_of(stamp_.mode))
        return refusal::verdict(refusal::not_a_regular_file(kind));
    if (stamp_.size == 0)
        return refusal::verdict(refusal::EMPTY);
    download_verdict accepted;
    accepted.ok = true;
    return accepted;
}

bool verified_download::read_at(std::uint64_t offset, void* out, std::size_t size, std::size_t& got,
                                std::string& reason) const {
    got = 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    const DWORD chunk = size > 0x10000000u ? 0x10000000u : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!ReadFile(as_handle(handle_), out, chunk, &n, &at)) {
        const DWORD error = GetLastError();
        // A read at or past the end of a synchronous handle's file.
        if (error == ERROR_HANDLE_EOF)
            return true;
        reason = std::error_code(static_cast<int>(error), std::system_category()).message();
        return false;
    }
    got = n;
    return true;
}

bool verified_download::read_stamp(file_stamp& out) const {
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    if (handle_ == -1 || !GetFileInformationByHandle(as_handle(handle_), &info) ||
        !GetFileInformationByHandleEx(as_handle(handle_), FileBasicInfo, &basic, sizeof basic))
        return false;
    out.device = info.dwVolumeSerialNumber;
    out.file_id = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    out.mode = info.dwFileAttributes;
    out.modified = basic.LastWriteTime.QuadPart;
    out.changed = basic.ChangeTime.QuadPart;
    return true;
}

void verified_download::close() {
    if (handle_ != -1) {
        const DWORD saved = GetLastError();
        CloseHandle(as_handle(handle_));
        SetLastError(saved);
        handle_ = -1;
    }
}

} // namespace tarvik::updater
