// File moves, deletion, errors and time on Windows.
#include "../UpdaterPlatform.h"

#include "filesystem/windows/windows_support.h"

#include <ctime>

namespace tarvik::updater::os {

static_assert(REPLACE_EXISTING == MOVEFILE_REPLACE_EXISTING &&
                  COPY_ALLOWED == MOVEFILE_COPY_ALLOWED && WRITE_THROUGH == MOVEFILE_WRITE_THROUGH,
              "the flags pass straight through to MoveFileExW");

namespace {

bool file_id(const std::wstring& file, BY_HANDLE_FILE_INFORMATION& info) {
    // No access rights asked and every sharing mode granted: the probe never
    // gets in the way of the moves. Backup semantics let it open folders.
    filesystem::scoped_handle h(
        CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return h.valid() && GetFileInformationByHandle(h.get(), &info) != 0;
}

} // namespace

bool move_file(const native_string_t& from, const native_string_t& to, std::uint32_t flags) {
    // The install move (COPY_ALLOWED) takes only files: on one volume
    // MoveFileExW would put a directory in the launcher's place and the
    // update would count as done.
    if (flags & MOVEFILE_COPY_ALLOWED) {
        const DWORD attributes = GetFileAttributesW(from.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            SetLastError(ERROR_ACCESS_DENIED);
            return false;
        }
    }
    return MoveFileExW(from.c_str(), to.c_str(), flags) != 0;
}

bool delete_file(const native_string_t& file) {
    return DeleteFileW(file.c_str()) != 0;
}

std::int32_t last_error() {
    return static_cast<std::int32_t>(GetLastError());
}

std::int32_t invalid_argument_error() {
    return ERROR_INVALID_PARAMETER;
}

bool same_file(const native_string_t& a, const native_string_t& b) {
    const DWORD saved = GetLastError();
    BY_HANDLE_FILE_INFORMATION ia{};
    BY_HANDLE_FILE_INFORMATION ib{};
    const bool same =
        file_id(a, ia) && file_id(b, ib) && ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber &&
        ia.nFileIndexHigh == ib.nFileIndexHigh && ia.nFileIndexLow == ib.nFileIndexLow;
    SetLastError(saved);
    return same;
}

entry entry_at(const native_string_t& name) {
    const DWORD saved = GetLastError();
    const DWORD attributes = GetFileAttributesW(name.c_str());
    entry result = entry::FILE;
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        result = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? entry::MISSING
                                                                                : entry::OTHER;
    } else if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        result = entry::OTHER;
    }
    SetLastError(saved);
    return result;
}

// The moves on Windows make no temporary file of their own.
std::vector<native_string_t> remove_leftover_temporaries(const native_string_t&) {
    return {};
}

bool refuse_backup_while_launcher_runs() {
    return false;
}

void sleep_for(std::chrono::milliseconds duration) {
    Sleep(static_cast<DWORD>(duration.count()));
}

bool local_time(std::time_t when, std::tm& out) {
    return localtime_s(&out, &when) == 0;
}

} // namespace tarvik::updater::os
