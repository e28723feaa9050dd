// The download's file checks on Windows: the attributes first, so that a
// reparse point (a symbolic link, a junction, a mount point) is seen as
// itself; then an open of the name itself (FILE_FLAG_OPEN_REPARSE_POINT) that
// must be a disk file (not a pipe or a device), whose attributes are read
// again from the handle. The header is read through the same handle.
#include "../download_check.h"
#include "../executable_header.h"

#include "filesystem/windows/windows_support.h"

namespace tarvik::updater {

namespace {

// Presents an open file as a byte_source for the header check. It borrows the handle and never
// closes it, so the scoped_handle in check_download_file has to outlive it. The size is the one
// given at construction and is not read again.
class handle_source final : public byte_source {
public:
    handle_source(HANDLE h, std::uint64_t size) : h_(h), size_(size) {}
    std::uint64_t size() const override { return size_; }
    bool read(std::uint64_t offset, void* out, std::size_t length) override {
        auto* p = static_cast<char*>(out);
        while (length > 0) {
            // The position travels with each request, so reads may come in any order without a
            // seek. Offset 0x100000010 splits into Offset 0x10 and OffsetHigh 1.
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset & 0xffffffffu);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            // ReadFile takes a 32-bit count, so longer reads go in pieces: 0x18000000 bytes become
            // 0x10000000 and then 0x8000000.
            const DWORD chunk = length > 0x10000000u ? 0x10000000u : static_cast<DWORD>(length);
            DWORD got = 0;
            // Zero bytes read means the end of the file came before length was met. The read then
            // fails as a whole, though out may already be partly filled.
            if (!ReadFile(h_, p, chunk, &got, &at) || got == 0)
                return false;
            p += got;
            offset += got;
            length -= got;
        }
        return true;
    }

private:
    HANDLE h_;
    std::uint64_t size_;
};

download_verdict refused(std::string reason, std::int32_t error = ERROR_INVALID_PARAMETER) {
    download_verdict v;
    v.reason = std::move(reason);
    v.error = error;
    return v;
}

// Error 2 with "cannot be found" gives the reason "cannot be found (error 2)", and the verdict
// carries 2 as its error.
download_verdict os_refusal(const char* what, DWORD error) {
    return refused(std::string(what) + " (error " + std::to_string(error) + ")",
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

} // namespace

std::int32_t invalid_download_error() {
    return ERROR_INVALID_PARAMETER;
}

download_verdict check_download_file(const filesystem::native_string_t& new_file) {
    const DWORD attributes = GetFileAttributesW(new_file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return os_refusal("cannot be found", GetLastError());
    if (const char* kind = kind_of(attributes))
        return refused(std::string("is ") + kind + ", not a regular file");

    // Sharing all three kinds of access keeps the open from failing merely because another process
    // has the file open for writing or deletion.
    filesystem::scoped_handle h(CreateFileW(
        new_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid())
        return os_refusal("cannot be opened", GetLastError());
    if (GetFileType(h.get()) != FILE_TYPE_DISK)
        return refused("is a pipe or a device, not a regular file");
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info))
        return os_refusal("cannot be examined", GetLastError());
    // The name may have come to mean something else since the first look; these attributes belong
    // to the object actually opened.
    if (const char* kind = kind_of(info.dwFileAttributes))
        return refused(std::string("is ") + kind + ", not a regular file");
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    const std::uint64_t size =
        (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size == 0)
        return refused("is empty");
    handle_source source(h.get(), size);
    const header_verdict header = check_executable_header(source, native_executable_format());
    if (!header.ok)
        return refused(header.description);
    return download_verdict{true, header.description, 0, {}};
}

// The choice is made at compile time: a 32-bit x86 build expects 32-bit programs even on 64-bit
// Windows.
executable_format native_executable_format() {
    executable_format f;
    f.format = executable_format::kind::PE;
#if defined(__x86_64__) || defined(_M_X64)
    f.machine = 0x8664; // IMAGE_FILE_MACHINE_AMD64
    f.pe_magic = 0x20b; // PE32+
#elif defined(__aarch64__) || defined(_M_ARM64)
    f.machine = 0xaa64; // IMAGE_FILE_MACHINE_ARM64
    f.pe_magic = 0x20b;
#elif defined(__i386__) || defined(_M_IX86)
    f.machine = 0x014c; // IMAGE_FILE_MACHINE_I386
    f.pe_magic = 0x10b; // PE32
#else
#error "the PE machine of this build is not known: add its IMAGE_FILE_MACHINE_ value"
#endif
    return f;
}

} // namespace tarvik::updater
