#include "logging/LogFile.h"

#include "filesystem/windows/windows_support.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>

namespace logging::detail {

namespace {

// Only a plain file on a disk may take the log: not a link or junction
// (the updater would write to wherever it points), not a directory, not a
// device or pipe.
bool is_plain_disk_file(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
}

} // namespace

std::shared_ptr<std::FILE> open_log_file(const tarvik::filesystem::path& log_file,
                                         bool append) noexcept {
    try {
        // Throws for a path that is not valid UTF-8: treated as a file that
        // cannot be opened.
        const std::wstring name = tarvik::filesystem::native_wstring(log_file);
        // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of its
        // target, so it is seen and refused. Read and write sharing let the
        // launcher or a viewer read the file meanwhile. Nothing is emptied
        // before the checks.
        HANDLE handle =
            CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return nullptr;
        if (!is_plain_disk_file(handle) || (!append && !SetEndOfFile(handle))) {
            CloseHandle(handle);
            return nullptr;
        }
        // Text mode, so a line end is CR LF.
        const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                       _O_WRONLY | _O_TEXT | (append ? _O_APPEND : 0));
        if (fd < 0) {
            CloseHandle(handle);
            return nullptr;
        }
        std::FILE* file = _fdopen(fd, append ? "a" : "w");
        if (!file) {
            _close(fd);
            return nullptr;
        }
        return std::shared_ptr<std::FILE>(file, [](std::FILE* f) { std::fclose(f); });
    } catch (...) {
        return nullptr;
    }
}

} // namespace logging::detail
