// The download's file checks on POSIX: lstat first, so that a link is seen
// as a link; then an open that follows nothing and cannot block (a FIFO
// without a writer, a device), and fstat on that descriptor, which must
// still be the regular file lstat saw. The header is read through the same
// descriptor.
#include "../download_check.h"
#include "../executable_header.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::updater {

namespace {

// Borrows the descriptor and never closes it, so a source must not outlive the open file. The size
// is the one handed in at construction, not asked again.
class descriptor_source final : public byte_source {
public:
    descriptor_source(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    std::uint64_t size() const override { return size_; }
    // All or nothing: true means the whole length was filled, and after false the buffer may be
    // partly written. pread takes its position from offset and leaves the descriptor's own file
    // position alone, so reads may come in any order. A length of zero succeeds without a system
    // call.
    bool read(std::uint64_t offset, void* out, std::size_t length) override {
        auto* p = static_cast<char*>(out);
        while (length > 0) {
            const ssize_t got = ::pread(fd_, p, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            // Zero means end of file: a range past the end, or a file that shrank after its size
            // was taken, fails here instead of looping forever.
            if (got <= 0)
                return false;
            p += got;
            offset += static_cast<std::uint64_t>(got);
            length -= static_cast<std::size_t>(got);
        }
        return true;
    }

private:
    int fd_;
    std::uint64_t size_;
};

// Each phrase completes a sentence that starts with "is ", so it carries its own article.
const char* kind_of(mode_t mode) {
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    return "a file of an unknown kind";
}

// The default error is for refusals that no failed system call explains.
download_verdict refused(std::string reason, std::int32_t error = EINVAL) {
    download_verdict v;
    v.reason = std::move(reason);
    v.error = error;
    return v;
}

// The error comes in by value, so the string building here cannot change the errno being reported.
download_verdict os_refusal(const char* what, int error) {
    return refused(std::string(what) + " (" + std::strerror(error) + ")", error);
}

} // namespace

std::int32_t invalid_download_error() {
    return EINVAL;
}

download_verdict check_download_file(const filesystem::native_string_t& new_file) {
    struct stat seen {};
    if (::lstat(new_file.c_str(), &seen) != 0)
        return os_refusal("cannot be found", errno);
    if (!S_ISREG(seen.st_mode))
        return refused(std::string("is ") + kind_of(seen.st_mode) + ", not a regular file");

    // O_CLOEXEC keeps this descriptor out of any program the updater starts later.
    const int fd = ::open(new_file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return os_refusal("cannot be opened", errno);
    struct stat opened {};
    const bool stat_ok = ::fstat(fd, &opened) == 0;
    // Saved at once, because later calls may overwrite errno; it is used only when fstat failed.
    const int stat_error = errno;
    download_verdict verdict;
    if (!stat_ok)
        verdict = os_refusal("cannot be examined", stat_error);
    else if (!S_ISREG(opened.st_mode))
        verdict = refused(std::string("is ") + kind_of(opened.st_mode) + ", not a regular file");
    else if (opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino)
        verdict = refused("was replaced while it was being checked");
    else if (opened.st_size == 0)
        verdict = refused("is empty");
    else if (!(opened.st_mode & S_IXUSR)) {
        // The mask leaves at most four octal digits, so with the terminator five bytes are needed:
        // 0100644 becomes 0644.
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(opened.st_mode & 07777));
        verdict = refused(std::string("is not executable by its owner (mode ") + mode + ")");
    } else {
        // The source lives only in this block, so its last read comes before the close below.
        descriptor_source source(fd, static_cast<std::uint64_t>(opened.st_size));
        const header_verdict header = check_executable_header(source, native_executable_format());
        verdict = header.ok ? download_verdict{true, header.description, 0, {}}
                            : refused(header.description);
    }
    ::close(fd);
    return verdict;
}

executable_format native_executable_format() {
    executable_format f;
    f.format = executable_format::kind::ELF;
    f.scripts = true;
    // ELF's class byte: 8-byte pointers give 2 (64-bit), 4-byte pointers give 1 (32-bit).
    f.elf_class = sizeof(void*) == 8 ? 2 : 1;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    f.elf_data = 2;
#else
    f.elf_data = 1;
#endif
    // EM_* of the machine this updater is built for.
#if defined(__x86_64__)
    f.machine = 62;
#elif defined(__aarch64__)
    f.machine = 183;
#elif defined(__i386__)
    f.machine = 3;
#elif defined(__arm__)
    f.machine = 40;
#elif defined(__riscv)
    // One number serves 32-bit and 64-bit RISC-V; elf_class tells them apart.
    f.machine = 243;
#elif defined(__powerpc64__)
    // Shared by both byte orders, which elf_data separates.
    f.machine = 21;
#else
#error "the ELF machine of this build is not known: add its EM_ value"
#endif
    return f;
}

} // namespace tarvik::updater
