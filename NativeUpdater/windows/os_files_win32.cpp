// Files and moves on Windows (os.h).
//
// A move is MoveFileExW. Across volumes (ERROR_NOT_SAME_DEVICE,
// COPY_ALLOWED) it is not left to MoveFileExW, which copies straight onto
// the destination's name: the file is copied to a hidden temporary file in
// the destination's folder, flushed, renamed over the destination on its
// own volume, and then the source is deleted. A crash at any moment leaves
// the destination name with either its old content or the complete new
// one, never a part.
#include "../copy_check.h"
#include "../os.h"
#include "file_copy_win32.h"

#include "filesystem/windows/windows_support.h"

#include <aclapi.h>

#include <atomic>
#include <memory>
#include <vector>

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

// Keeps the thread's last error across clean-up calls that may change it.
class LastErrorGuard {
public:
    LastErrorGuard() : saved_(GetLastError()) {}
    ~LastErrorGuard() { SetLastError(saved_); }
    LastErrorGuard(const LastErrorGuard&) = delete;
    LastErrorGuard& operator=(const LastErrorGuard&) = delete;

private:
    DWORD saved_;
};

std::wstring directory_of(const std::wstring& file) {
    const auto slash = file.find_last_of(L"\\/");
    if (slash == std::wstring::npos)
        return L".";
    return file.substr(0, slash);
}

std::wstring name_of(const std::wstring& file) {
    const auto slash = file.find_last_of(L"\\/");
    return slash == std::wstring::npos ? file : file.substr(slash + 1);
}

bool on_one_volume(const std::wstring& file, const std::wstring& other_file) {
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    return file_id(file, a) && file_id(directory_of(other_file), b) &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber;
}

// Six characters that differ between attempts, runs and processes; the
// name only has to be new (CREATE_NEW refuses one that exists). Lower case
// only: names that differ in case alone are one name on Windows.
std::wstring temporary_suffix() {
    static std::atomic<unsigned> counter{0};
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    unsigned long long mix = static_cast<unsigned long long>(now.QuadPart) * 0x9E3779B97F4A7C15ULL;
    mix ^= (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^ counter++;
    mix *= 0xBF58476D1CE4E5B9ULL;
    static const wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    std::wstring out;
    for (int i = 0; i < 6; ++i, mix /= 36)
        out += digits[mix % 36];
    return out;
}

// The hidden temporary copy beside the destination, ".NAME.partial-XXXXXX",
// created new and shared with no one while it is written.
HANDLE create_temporary(const std::wstring& to, std::wstring& temp) {
    const std::wstring stem = directory_of(to) + L"\\." + name_of(to) + L".partial-";
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = stem + temporary_suffix();
        HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS)
            return h;
    }
    return INVALID_HANDLE_VALUE;
}

// Copies from the start of the source to its end; `copied` counts the
// bytes written, `hash` (when given) gets them too.
bool copy_contents(HANDLE from, HANDLE to, unsigned long long& copied, minisign::blake2b* hash) {
    constexpr DWORD chunk = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[chunk]);
    copied = 0;
    for (;;) {
        // A request to stop ends a long copy at once; the caller removes
        // the temporary and the transaction puts the backup back.
        if (stop_requested()) {
            SetLastError(ERROR_OPERATION_ABORTED);
            return false;
        }
        // Positioned reads: a handle the caller keeps may be anywhere.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(copied & 0xffffffffu);
        at.OffsetHigh = static_cast<DWORD>(copied >> 32);
        DWORD got = 0;
        if (!ReadFile(from, buffer.get(), chunk, &got, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF)
                break;
            return false;
        }
        if (got == 0)
            break;
        if (hash)
            hash->update(buffer.get(), got);
        for (DWORD done = 0; done < got;) {
            DWORD written = 0;
            if (!WriteFile(to, buffer.get() + done, got - done, &written, nullptr))
                return false;
            if (written == 0) {
                // Success that writes nothing would never end.
                SetLastError(ERROR_WRITE_FAULT);
                return false;
            }
            done += written;
        }
        copied += got;
    }
    return true;
}

// The attributes a copy carries over, as CopyFileW does; the temporary's
// own hidden mark goes with them.
DWORD copied_attributes(DWORD source) {
    const DWORD kept =
        source & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    return kept ? kept : FILE_ATTRIBUTE_NORMAL;
}

void discard(const std::wstring& temp) {
    LastErrorGuard keep;
    SetFileAttributesW(temp.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(temp.c_str());
}

bool move_across_volumes(const std::wstring& from, const std::wstring& to, std::uint32_t flags) {
    // No one may write to, rename or delete the source while it is copied;
    // a link is opened as itself, so that it can be refused.
    filesystem::scoped_handle source(
        CreateFileW(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!source.valid())
        return false;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(source.get(), &info))
        return false;
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        // Only files are copied across volumes.
        SetLastError(ERROR_NOT_SAME_DEVICE);
        return false;
    }
    detail::copy_source copy;
    copy.handle = source.get();
    copy.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    copy.attributes = info.dwFileAttributes;
    switch (detail::copy_into_place(copy, to, flags)) {
    case detail::copy_result::DONE:
        break;
    case detail::copy_result::NOT_THE_SOURCE:
        // Read other than its size: not the file that was opened.
        SetLastError(ERROR_FILE_INVALID);
        return false;
    case detail::copy_result::FAILED:
        return false;
    }
    // As MoveFileExW: a source that cannot be deleted after a complete copy
    // leaves the move successful.
    source.close();
    {
        LastErrorGuard keep;
        DeleteFileW(from.c_str());
    }
    return true;
}

} // namespace

namespace detail {

copy_result copy_into_place(const copy_source& source, const std::wstring& to,
                            std::uint32_t flags) {
    std::wstring temp;
    filesystem::scoped_handle target(create_temporary(to, temp));
    if (!target.valid())
        return copy_result::FAILED;
    copy_check check(source.size, source.digest, source.unchanged);
    unsigned long long copied = 0;
    if (!copy_contents(source.handle, target.get(), copied, check.hash())) {
        target.close();
        discard(temp);
        return copy_result::FAILED;
    }
    if (!check.is_the_source(copied)) {
        target.close();
        discard(temp);
        return copy_result::NOT_THE_SOURCE;
    }
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = copied_attributes(source.attributes);
    // The hidden mark comes off only once the copy is whole: a copy cut off
    // by a crash stays a hidden part beside the launcher.
    if (!SetFileInformationByHandle(target.get(), FileBasicInfo, &basic, sizeof basic) ||
        !FlushFileBuffers(target.get())) {
        target.close();
        discard(temp);
        return copy_result::FAILED;
    }
    target.close();
    if (!MoveFileExW(temp.c_str(), to.c_str(),
                     MOVEFILE_WRITE_THROUGH | (flags & MOVEFILE_REPLACE_EXISTING))) {
        discard(temp);
        return copy_result::FAILED;
    }
    return copy_result::DONE;
}

} // namespace detail

bool move_file(const native_string_t& from, const native_string_t& to, std::uint32_t flags) {
    // The install move (COPY_ALLOWED) takes only files: on one volume
    // MoveFileExW would put a directory in the launcher's place and the
    // update would count as done. Across volumes the refusal is the one a
    // copy gives for a directory.
    if (flags & MOVEFILE_COPY_ALLOWED) {
        const DWORD attributes = GetFileAttributesW(from.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            SetLastError(on_one_volume(from, to) ? ERROR_ACCESS_DENIED : ERROR_NOT_SAME_DEVICE);
            return false;
        }
    }
    if (MoveFileExW(from.c_str(), to.c_str(), flags & ~MOVEFILE_COPY_ALLOWED))
        return true;
    if ((flags & MOVEFILE_COPY_ALLOWED) && GetLastError() == ERROR_NOT_SAME_DEVICE)
        return move_across_volumes(from, to, flags);
    return false;
}

bool delete_file(const native_string_t& file) {
    return DeleteFileW(file.c_str()) != 0;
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

bool owned_by_current_user(const native_string_t& file) {
    LastErrorGuard keep;
    // The name itself, a link or junction included, as lstat would see it;
    // READ_CONTROL is all that reading the owner needs.
    filesystem::scoped_handle h(CreateFileW(
        file.c_str(), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid())
        return false;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(h.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool same = false;
    HANDLE token = nullptr;
    if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::unique_ptr<unsigned char[]> buffer(new unsigned char[size ? size : 1]);
        if (size && GetTokenInformation(token, TokenUser, buffer.get(), size, &size))
            same = EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.get())->User.Sid) != 0;
        CloseHandle(token);
    }
    LocalFree(descriptor);
    return same;
}

std::vector<native_string_t> remove_leftover_temporaries(const native_string_t& file) {
    const DWORD saved = GetLastError();
    std::vector<native_string_t> removed;
    const std::wstring dir = directory_of(file);
    // The name create_temporary gives: six lower-case letters or digits
    // after this prefix.
    const std::wstring prefix = L"." + name_of(file) + L".partial-";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((dir + L"\\" + prefix + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        SetLastError(saved);
        return removed;
    }
    std::vector<std::wstring> candidates;
    do {
        const std::wstring name = found.cFileName;
        if (name.size() != prefix.size() + 6 ||
            _wcsnicmp(name.c_str(), prefix.c_str(), prefix.size()) != 0)
            continue;
        // Only plain files: never a folder or a link someone put there.
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        bool suffix = true;
        for (std::size_t i = prefix.size(); i < name.size(); ++i)
            suffix &= (name[i] >= L'0' && name[i] <= L'9') || (name[i] >= L'a' && name[i] <= L'z');
        if (suffix)
            candidates.push_back(dir + L"\\" + name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& path : candidates) {
        if (!owned_by_current_user(path))
            continue;
        // The hidden mark does not stop a delete; a read-only one would.
        if (DeleteFileW(path.c_str()))
            removed.push_back(path);
    }
    SetLastError(saved);
    return removed;
}

bool refuse_backup_while_launcher_runs() {
    // Windows renames a running executable as readily as POSIX does, so the
    // mutex, not the move, keeps a launcher that outlives the wait in place.
    SetLastError(ERROR_SHARING_VIOLATION);
    return true;
}

} // namespace tarvik::updater::os
