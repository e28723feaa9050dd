// The download file on Windows: one handle, read and written at offsets
// given in an OVERLAPPED (on a handle opened for synchronous use that is
// still a blocking call, at that offset).
#include "../release_file_os.h"

#include "filesystem/windows/windows_support.h"

#include <algorithm>

namespace tarvik::launcher::os {

namespace {

std::string error_text(DWORD code) {
    return "error code " + std::to_string(code);
}

// The handle is kept as an integer, where -1 means closed, the same value as INVALID_HANDLE_VALUE.
HANDLE as_handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Splits a 64-bit offset into the two 32-bit halves OVERLAPPED takes: 0x100000005 gives Offset 5
// and OffsetHigh 1.
OVERLAPPED at(std::uint64_t offset) {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset & 0xffffffffu);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

// Pieces of at most this size: ReadFile and WriteFile count in 32 bits.
constexpr std::size_t LARGEST_PIECE = 1u << 30;

} // namespace

// Only closes the handle; the file stays on disk unless remove() marked it for deletion.
transfer_file::~transfer_file() {
    close();
}

std::string transfer_file::display_name() const {
    return filesystem::wide_to_utf8_unchecked(name_);
}

void transfer_file::close() {
    // The -1 mark makes a second close() do nothing, so open(), remove() and the destructor can
    // all call it freely.
    if (handle_ != -1)
        ::CloseHandle(as_handle(handle_));
    handle_ = -1;
}

bool transfer_file::open(const native_string_t& name, std::string& message) {
    close();
    // Set before the open, so that the failure messages below name this file.
    name_ = name;
    // OPEN_REPARSE_POINT: a link or junction at the name is opened itself,
    // not followed, and refused below. DELETE: remove() takes this very
    // file, not whatever has its name by then. Shared for reading only:
    // nothing else writes the file while its bytes are checked.
    const HANDLE h =
        ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        message = "The download file " + display_name() +
                  " could not be opened: " + error_text(::GetLastError());
        return false;
    }
    // Stored before the checks, so that close() releases it when the file is refused.
    handle_ = reinterpret_cast<std::intptr_t>(h);
    BY_HANDLE_FILE_INFORMATION info{};
    const char* refusal = nullptr;
    // The first failed check gives the reason. The order matters: the attributes and link count
    // mean something only once GetFileInformationByHandle has filled info.
    if (::GetFileType(h) != FILE_TYPE_DISK)
        refusal = "is not a file on disk";
    else if (!::GetFileInformationByHandle(h, &info))
        refusal = "could not be examined";
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        refusal = "is a link (a reparse point), which is not followed";
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        refusal = "is a folder";
    else if (info.nNumberOfLinks > 1)
        refusal = "has another name besides (a hard link)";
    if (refusal) {
        message = "The download file " + display_name() + " " + refusal + "; it is left as it is.";
        close();
        return false;
    }
    return true;
}

// On failure the caller's length is left untouched and only message is set.
bool transfer_file::length(std::uint64_t& length, std::string& message) const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(as_handle(handle_), &size)) {
        message = "The download file " + display_name() +
                  " could not be examined: " + error_text(::GetLastError());
        return false;
    }
    length = static_cast<std::uint64_t>(size.QuadPart);
    return true;
}

// Sets the end of the file through the handle without using a file pointer. A length past the
// current end extends the file.
bool transfer_file::truncate(std::uint64_t length, std::string& message) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFileInformationByHandle(as_handle(handle_), FileEndOfFileInfo, &end, sizeof end)) {
        message = "The download file " + display_name() + " could not be cut to " +
                  std::to_string(length) + " bytes: " + error_text(::GetLastError());
        return false;
    }
    return true;
}

// Returns true only once all bytes are written; after a failure, earlier pieces may already be in
// the file. A size of 0 succeeds without a call.
bool transfer_file::write_at(std::uint64_t offset, const char* data, std::size_t size,
                             std::string& message) {
    while (size > 0) {
        // The cap keeps the cast to DWORD lossless: 2.5 GiB goes out as pieces of 1, 1 and 0.5
        // GiB.
        const auto piece = static_cast<DWORD>(std::min(size, LARGEST_PIECE));
        OVERLAPPED position = at(offset);
        DWORD written = 0;
        // A write of zero bytes counts as a failure, since the loop would otherwise never end.
        if (!::WriteFile(as_handle(handle_), data, piece, &written, &position) || written == 0) {
            message = "The download file " + display_name() + " could not be written at byte " +
                      std::to_string(offset) + ": " + error_text(::GetLastError());
            return false;
        }
        // Advances by what was really written, so a short write resumes at the first byte left
        // over.
        data += written;
        size -= written;
        offset += written;
    }
    return true;
}

// Makes a single read and returns its byte count, 0 at the end of the file or -1 with message set.
// The count can be less than size, so a caller needing all of it must call again.
std::int64_t transfer_file::read_at(std::uint64_t offset, char* data, std::size_t size,
                                    std::string& message) const {
    OVERLAPPED position = at(offset);
    DWORD read = 0;
    if (!::ReadFile(as_handle(handle_), data, static_cast<DWORD>(std::min(size, LARGEST_PIECE)),
                    &read, &position)) {
        const DWORD code = ::GetLastError();
        // With an OVERLAPPED offset at or past the end, ReadFile fails with this code instead of
        // succeeding with zero bytes.
        if (code == ERROR_HANDLE_EOF)
            return 0;
        message = "The download file " + display_name() + " could not be read at byte " +
                  std::to_string(offset) + ": " + error_text(code);
        return -1;
    }
    return read;
}

// Marks the open file for deletion, then closes the handle whether or not that worked; another
// open() is needed before further use.
bool transfer_file::remove(std::string& message) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    const bool removed = ::SetFileInformationByHandle(as_handle(handle_), FileDispositionInfo,
                                                      &disposition, sizeof disposition) != 0;
    // Taken before close(), whose CloseHandle call could replace the error.
    const DWORD code = ::GetLastError();
    close(); // the file goes with its last handle
    if (!removed) {
        message =
            "The download file " + display_name() + " could not be removed: " + error_text(code);
        return false;
    }
    return true;
}

} // namespace tarvik::launcher::os
