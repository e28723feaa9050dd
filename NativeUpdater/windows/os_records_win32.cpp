// Records on Windows (os.h). Read through a handle opened on the
// name itself (FILE_FLAG_OPEN_REPARSE_POINT) that must be a plain disk file;
// written to a new temporary (CREATE_NEW), flushed with FlushFileBuffers and
// moved over the name with MoveFileExW REPLACE_EXISTING | WRITE_THROUGH. A
// reparse point at the name (a symbolic link, a junction) refuses the write:
// the record is never placed where a link points.
#include "../os.h"

#include "filesystem/windows/windows_support.h"

#include <cstdint>
#include <string>
#include <utility>

namespace tarvik::updater::os {

namespace {

using filesystem::scoped_handle;

constexpr int REPLACE_ATTEMPTS = 5;
constexpr DWORD REPLACE_PAUSE_MS = 20;

// Keeps the thread's last error across the clean-up calls.
class last_error_guard {
public:
    last_error_guard() : saved_(::GetLastError()) {}
    ~last_error_guard() { ::SetLastError(saved_); }
    last_error_guard(const last_error_guard&) = delete;
    last_error_guard& operator=(const last_error_guard&) = delete;

private:
    DWORD saved_;
};

bool write_all(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk =
            bytes.size() > 0x10000000u ? 0x10000000u : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

} // namespace

std::optional<std::string> read_record(const native_string_t& file, std::size_t max_size) {
    last_error_guard keep;
    // Sharing deletes, so that a reader never stops the updater's replace.
    scoped_handle h(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid() || ::GetFileType(h.get()) != FILE_TYPE_DISK)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.get(), &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0)
        return std::nullopt;
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > max_size)
        return std::nullopt;
    std::string bytes(max_size + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
        DWORD n = 0;
        if (!::ReadFile(h.get(), bytes.data() + got, static_cast<DWORD>(bytes.size() - got), &n,
                        nullptr))
            return std::nullopt;
        if (n == 0)
            break;
        got += n;
    }
    // A file that grew past the limit while it was read is not a record.
    if (got > max_size)
        return std::nullopt;
    bytes.resize(got);
    return bytes;
}

bool replace_record(const native_string_t&, const native_string_t& file,
                    const native_string_t& temporary, std::string_view bytes, bool durable) {
    last_error_guard keep;
    const DWORD existing = ::GetFileAttributesW(file.c_str());
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return false;
    scoped_handle h(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid())
        return false;
    const bool written = write_all(h.get(), bytes) && (!durable || ::FlushFileBuffers(h.get()));
    h.close();
    // A reader's open handle (the launcher checking a download) stops the
    // replace for its moment: a few short tries, then the record fails whole.
    for (int attempt = 0; written && attempt < REPLACE_ATTEMPTS; ++attempt) {
        if (::MoveFileExW(temporary.c_str(), file.c_str(),
                          MOVEFILE_REPLACE_EXISTING |
                              (durable ? MOVEFILE_WRITE_THROUGH : DWORD{0})))
            return true;
        const DWORD error = ::GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)
            break;
        ::Sleep(REPLACE_PAUSE_MS);
    }
    ::DeleteFileW(temporary.c_str());
    return false;
}

} // namespace tarvik::updater::os
