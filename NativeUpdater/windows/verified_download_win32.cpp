// The install of a checked download on Windows: the file is renamed through
// the handle it was checked with, so what takes the launcher's name is that
// file whatever its old name leads to; the handle's sharing has kept
// everyone else from writing to it since.
#include "../os.h"
#include "../verified_download.h"
#include "file_copy_win32.h"

#include "filesystem/windows/windows_support.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace tarvik::updater {

namespace {

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// The NT form of `file` ("\??\C:\...", "\??\UNC\server\share\..."), which
// a rename through a handle takes on Windows and under Wine alike; a Win32
// path there would be read as relative to nothing.
bool nt_path(const std::wstring& file, std::wstring& out) {
    const DWORD needed = GetFullPathNameW(file.c_str(), 0, nullptr, nullptr);
    if (needed == 0)
        return false;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(file.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed)
        return false;
    full.resize(length);
    if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0)
        out = L"\\??\\" + full.substr(4);
    else if (full.rfind(L"\\\\", 0) == 0)
        out = L"\\??\\UNC\\" + full.substr(2);
    else
        out = L"\\??\\" + full;
    return true;
}

bool rename_through(HANDLE file, const std::wstring& target) {
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    // FILE_RENAME_INFO ends in the name; sizeof covers its terminating NUL.
    std::vector<std::uint64_t> buffer((sizeof(FILE_RENAME_INFO) + name_bytes + 7) / 8, 0);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::copy(target.begin(), target.end(), info->FileName);
    return SetFileInformationByHandle(file, FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size() * 8)) != 0;
}

} // namespace

bool verified_download::install(const filesystem::native_string_t& current_file,
                                bool& final_failure) {
    final_failure = false;
    if (handle_ == -1 || !verdict_.ok) {
        final_failure = true;
        SetLastError(static_cast<DWORD>(not_held_error()));
        return false;
    }
    const auto no_longer_checked = [&] {
        close();
        final_failure = true;
        SetLastError(static_cast<DWORD>(no_longer_checked_error()));
        return false;
    };
    // The sharing keeps writers out; this only confirms it.
    if (!unchanged())
        return no_longer_checked();
    std::wstring target;
    if (!nt_path(current_file, target))
        return false;
    if (rename_through(as_handle(handle_), target)) {
        close();
        return true;
    }
    if (GetLastError() != ERROR_NOT_SAME_DEVICE)
        return false;

    os::detail::copy_source copy;
    copy.handle = as_handle(handle_);
    copy.size = stamp_.size;
    copy.attributes = stamp_.mode;
    copy.digest = verdict_.digest ? &*verdict_.digest : nullptr;
    copy.unchanged = [this] { return unchanged(); };
    switch (
        os::detail::copy_into_place(copy, current_file, os::REPLACE_EXISTING | os::WRITE_THROUGH)) {
    case os::detail::copy_result::DONE:
        break;
    case os::detail::copy_result::NOT_THE_SOURCE:
        return no_longer_checked();
    case os::detail::copy_result::FAILED:
        return false;
    }
    // Deleted through the handle, so it is the copied file that goes, once
    // the handle closes; as with MoveFileExW, a source that stays does not
    // undo the move.
    {
        const DWORD saved = GetLastError();
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        SetFileInformationByHandle(as_handle(handle_), FileDispositionInfo, &disposition,
                                   sizeof disposition);
        SetLastError(saved);
    }
    close();
    return true;
}

} // namespace tarvik::updater
