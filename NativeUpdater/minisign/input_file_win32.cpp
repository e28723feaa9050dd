/*
 * Implements input_file on Windows handles. open() takes the type, attributes and size from the
 * opened handle, and read() adds up what arrives and holds it against the limit open() stored. The
 * handle goes into handle_ before the checks, so the destructor closes it after a refusal too.
 * Call open() once per object and read() only after it returned DONE.
 */
#include "minisign/input_file.h"

#include "filesystem/windows/windows_support.h"

#include <algorithm>
#include <system_error>

namespace tarvik::minisign::detail {

namespace {

std::string system_message(DWORD code) {
    return std::error_code(static_cast<int>(code), std::system_category()).message();
}

std::string larger_than(std::uint64_t max_size) {
    return "it is larger than " + std::to_string(max_size) + " bytes";
}

HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

input_file::~input_file() {
    if (as_handle(handle_) != INVALID_HANDLE_VALUE) {
        ::CloseHandle(as_handle(handle_));
    }
}

read_status input_file::open(const filesystem::native_string_t& path, std::uint64_t max_size,
                             std::string& reason) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a symbolic link or junction itself
    // instead of what it points to; its attributes then refuse it. Sharing
    // reads only keeps the file from changing while it is checked.
    const HANDLE file = ::CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // A missing directory on the way counts as a missing file too.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return read_status::MISSING;
        }
        reason = system_message(code);
        return read_status::REFUSED;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    // Turns away consoles, pipes and other devices before their file information is asked for.
    if (::GetFileType(file) != FILE_TYPE_DISK) {
        reason = "it is not a regular file";
        return read_status::REFUSED;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info)) {
        reason = system_message(::GetLastError());
        return read_status::REFUSED;
    }
    // Tested before the directory attribute, because a junction carries both and would otherwise
    // be reported as a plain directory.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        reason = "it is a symbolic link or another reparse point";
        return read_status::REFUSED;
    }
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        reason = "it is a directory";
        return read_status::REFUSED;
    }
    // The high half is widened before the shift: high 1 and low 5 give 4294967301.
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_size) {
        reason = larger_than(max_size);
        return read_status::TOO_LARGE;
    }
    max_size_ = max_size;
    return read_status::DONE;
}

read_status input_file::read(std::uint8_t* out, std::size_t size, std::size_t& got,
                             std::string& reason) {
    got = 0;
    if (as_handle(handle_) == INVALID_HANDLE_VALUE) {
        reason = system_message(ERROR_INVALID_HANDLE);
        return read_status::REFUSED;
    }
    // ReadFile takes a 32-bit length. Without the cap a size of 2^32 would be cut to 0 and the
    // empty read would look like the end of the file.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD n = 0;
    if (!::ReadFile(as_handle(handle_), out, piece, &n, nullptr)) {
        reason = system_message(::GetLastError());
        return read_status::REFUSED;
    }
    total_ += n;
    // got is still 0 here, so the piece that crossed the limit is not reported.
    if (total_ > max_size_) {
        reason = larger_than(max_size_);
        return read_status::TOO_LARGE;
    }
    got = n;
    return read_status::DONE;
}

} // namespace tarvik::minisign::detail
