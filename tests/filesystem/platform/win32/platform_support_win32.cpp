/*
 * Carries out the platform helpers with Win32 calls, turning UTF-8 text into wide strings on the
 * way in and the last Win32 error into a reason on the way out. Links and junctions end as reparse
 * points, one made by the system call and the other from a buffer laid out by hand. File times and
 * drive letters need small conversions, from the 1970 epoch to the 1601 one and from a bit mask to
 * a letter. The helpers share no state and can be called in any order.
 */
#include "platform_support.h"

#include "filesystem/encoding.h"
#include "filesystem/windows/windows_support.h"

#include <winioctl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#ifndef SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
// Fallback for SDK headers that do not define the flag yet.
#define SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE 0x2
#endif

namespace tarvik::test {
namespace {

std::wstring wide(const std::string& text) {
    return filesystem::utf8_to_wide(text);
}

// Reads the thread's last error, so it has to run before any other API call that could replace it.
std::string describe(const char* what) {
    return std::string(what) + " failed with Win32 error " + std::to_string(::GetLastError());
}

// Copies bytes instead of casting the pointer, so alignment does not matter. Only the low 16 bits
// are kept, so a value must not exceed 65535.
void put_u16(std::vector<std::uint8_t>& buffer, std::size_t at, std::size_t value) {
    const auto v = static_cast<std::uint16_t>(value);
    std::memcpy(buffer.data() + at, &v, sizeof v);
}

} // namespace

bool make_symlink(const std::string& link, const std::string& target, bool directory,
                  std::string& why_not) {
    // The unprivileged flag lets an account without the symbolic link privilege make links when
    // developer mode is on.
    const DWORD flags = (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) |
                        SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    if (!::CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags)) {
        why_not = describe("CreateSymbolicLinkW");
        return false;
    }
    // Wine 8 reports success without making anything.
    const DWORD attributes = ::GetFileAttributesW(wide(link).c_str());
    // The attributes are those of the link itself, so a link whose target does not exist passes
    // this check too.
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        why_not = "CreateSymbolicLinkW reported success but made no link (Wine has no "
                  "symbolic links)";
        return false;
    }
    return true;
}

bool make_junction(const std::string& link, const std::string& target, std::string& why_not) {
    if (!::CreateDirectoryW(wide(link).c_str(), nullptr)) {
        why_not = describe("CreateDirectoryW");
        return false;
    }
    // Backup semantics are required to open a folder at all, and the reparse flag opens this
    // folder itself instead of following it.
    filesystem::scoped_handle dir(
        ::CreateFileW(wide(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!dir.valid()) {
        // The reason is taken first because RemoveDirectoryW may overwrite the last error.
        why_not = describe("CreateFileW on the junction folder");
        ::RemoveDirectoryW(wide(link).c_str());
        return false;
    }
    // The mount point layout: tag, data length, reserved, then four 16-bit
    // name offsets and lengths and the two NUL-terminated names.
    const std::wstring substitute = L"\\??\\" + wide(target);
    // The print name is the form meant for display, so it goes without the NT prefix that the
    // substitute name needs.
    const std::wstring print = wide(target);
    const std::size_t sub_bytes = substitute.size() * 2;
    const std::size_t print_bytes = print.size() * 2;
    const std::size_t path_bytes = sub_bytes + 2 + print_bytes + 2;
    // For the target C:\t the substitute name takes 16 bytes and the print name 8, so path_bytes
    // is 28 and the buffer 44. The zero fill supplies both terminators, which are never written
    // explicitly.
    std::vector<std::uint8_t> buffer(16 + path_bytes, 0);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    // The data length leaves out the 8-byte header but counts the four name fields: 8 + 28 = 36 in
    // the example.
    put_u16(buffer, 4, 8 + path_bytes);
    put_u16(buffer, 8, 0);
    // Name lengths exclude the terminator, while the print name's offset below has to step over
    // it: 16 + 2 = 18 in the example.
    put_u16(buffer, 10, sub_bytes);
    put_u16(buffer, 12, sub_bytes + 2);
    put_u16(buffer, 14, print_bytes);
    std::memcpy(buffer.data() + 16, substitute.data(), sub_bytes);
    std::memcpy(buffer.data() + 16 + sub_bytes + 2, print.data(), print_bytes);
    DWORD returned = 0;
    if (!::DeviceIoControl(dir.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
        why_not = describe("FSCTL_SET_REPARSE_POINT");
        return false;
    }
    return true;
}

bool make_sparse_file(const std::string& file, std::uint64_t size, std::string& why_not) {
    filesystem::scoped_handle h(::CreateFileW(wide(file).c_str(), GENERIC_WRITE, 0, nullptr,
                                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        why_not = describe("CreateFileW");
        return false;
    }
    DWORD returned = 0;
    // Best effort: without the sparse flag the file is still only as large
    // as its end-of-file mark until written.
    ::DeviceIoControl(h.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = static_cast<LONGLONG>(size);
    // Moving the pointer past the end changes nothing by itself; SetEndOfFile then sets the size
    // to that position.
    if (!::SetFilePointerEx(h.get(), end, nullptr, FILE_BEGIN) || !::SetEndOfFile(h.get())) {
        why_not = describe("SetEndOfFile");
        return false;
    }
    return true;
}

bool set_last_write_ticks(const std::string& file, std::int64_t ticks, std::string& why_not) {
    // Write access to the attributes is enough for setting times, full sharing tolerates other
    // open handles, and backup semantics make this work for folders too.
    filesystem::scoped_handle h(
        ::CreateFileW(wide(file).c_str(), FILE_WRITE_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
        why_not = describe("CreateFileW");
        return false;
    }
    // Tick 0 becomes 116444736000000000, and one second before 1970 (-10000000) becomes
    // 116444735990000000. The sum has to stay non-negative, so times before 1601 do not fit.
    const std::uint64_t filetime =
        static_cast<std::uint64_t>(ticks + 116444736000000000LL); // 1601 epoch
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(filetime & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(filetime >> 32);
    // The null pointers leave the creation and access times unchanged.
    if (!::SetFileTime(h.get(), nullptr, nullptr, &ft)) {
        why_not = describe("SetFileTime");
        return false;
    }
    return true;
}

bool set_read_only(const std::string& file, bool read_only, std::string& why_not) {
    const std::wstring name = wide(file);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        why_not = describe("GetFileAttributesW");
        return false;
    }
    // Changes one bit and writes the other attributes back as they were read.
    const DWORD wanted = read_only ? (attributes | FILE_ATTRIBUTE_READONLY)
                                   : (attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
    if (!::SetFileAttributesW(name.c_str(), wanted)) {
        why_not = describe("SetFileAttributesW");
        return false;
    }
    return true;
}

bool deny_all_access(const std::string& folder, bool deny, std::string& why_not) {
    // An empty access list grants nothing; a null one grants everything,
    // which is enough for the temporary folder to be removed afterwards.
    SECURITY_DESCRIPTOR descriptor;
    // Sized for the header alone, so it has no room for entries. The descriptor keeps a pointer to
    // it, so it must live until SetFileSecurityW returns.
    ACL empty;
    if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::InitializeAcl(&empty, sizeof empty, ACL_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, deny ? &empty : nullptr, FALSE) ||
        !::SetFileSecurityW(wide(folder).c_str(), DACL_SECURITY_INFORMATION, &descriptor)) {
        why_not = describe("SetFileSecurityW");
        return false;
    }
    return true;
}

bool native_is_windows() {
    return true;
}
bool absolute_has_path_limit() {
    return true;
}

std::string unused_drive_root() {
    // Bit 0 stands for A:, so Q: is bit 16. The search covers Q to Y, and the result is empty when
    // all of those are mapped.
    const DWORD drives = ::GetLogicalDrives();
    for (char letter = 'Q'; letter <= 'Y'; ++letter) {
        if (!(drives & (1u << (letter - 'A'))))
            return std::string(1, letter) + ":\\";
    }
    return "";
}

int long_missing_path_errno() {
    return ENAMETOOLONG;
}

} // namespace tarvik::test
