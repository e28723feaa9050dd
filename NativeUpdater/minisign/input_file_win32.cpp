/*
 * Reads one file through a single handle and passes its bytes to the sink, with the same results
 * as the POSIX version. Device type, attributes and size are all asked of the open handle rather
 * than the path, so they describe the file that is then read. Bytes already given to the sink
 * count only if the result is DONE.
 */
#include "minisign/input_file.h"

#include "filesystem/windows/windows_support.h"

#include <algorithm>
#include <memory>
#include <system_error>

namespace tarvik::minisign::detail {

namespace {

std::string system_message(DWORD code) {
    return std::error_code(static_cast<int>(code), std::system_category()).message();
}

} // namespace

read_status read_file(const filesystem::native_string_t& path, std::uint64_t max_size,
                      std::size_t chunk_size,
                      const std::function<void(const std::uint8_t*, std::size_t)>& sink,
                      std::string& reason) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself
    // instead of what it points to; its attributes then refuse it. Sharing
    // reads only keeps the file from changing while it is checked.
    const filesystem::scoped_handle file(::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        // Fetched first, since a later system call could overwrite the thread's last error.
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return read_status::MISSING;
        }
        reason = system_message(code);
        return read_status::REFUSED;
    }
    if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
        reason = "it is not a regular file";
        return read_status::REFUSED;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) {
        reason = system_message(::GetLastError());
        return read_status::REFUSED;
    }
    // Tested before the directory bit because a junction carries both attributes and should be
    // reported as a link.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        reason = "it is a symbolic link or another reparse point";
        return read_status::REFUSED;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        reason = "it is a directory";
        return read_status::REFUSED;
    }
    // The size comes in two 32-bit halves: high 1 and low 5 give 4294967301. The widening must
    // come before the shift, or the high half would be lost.
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_size) {
        reason = "it is larger than " + std::to_string(max_size) + " bytes";
        return read_status::TOO_LARGE;
    }
    // ReadFile takes a 32-bit length. The cap of 1 GiB keeps the cast from cutting off a larger
    // chunk_size.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(chunk_size, 1u << 30));
    const std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[piece]);
    std::uint64_t total = 0;
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer.get(), piece, &n, nullptr)) {
            reason = system_message(::GetLastError());
            return read_status::REFUSED;
        }
        // A successful read of zero bytes is the end of the file; an empty file gets here without
        // a call to the sink.
        if (n == 0) {
            return read_status::DONE;
        }
        total += n;
        if (total > max_size) {
            reason = "it is larger than " + std::to_string(max_size) + " bytes";
            return read_status::TOO_LARGE;
        }
        sink(buffer.get(), n);
    }
}

} // namespace tarvik::minisign::detail
