// Second file systems and modes on POSIX: a tmpfs mounted for the test when
// running as root, /dev/shm otherwise.
#include "../fault_platform.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvik::faults {
namespace fs = std::filesystem;

namespace {

// Two random numbers make a clash with a leftover directory or a parallel run unlikely.
std::string unique_name(const std::string& prefix) {
    std::random_device random;
    return prefix + std::to_string(random()) + "-" + std::to_string(random());
}

// Also false when either path cannot be examined, so only true is a firm answer.
bool same_device(const fs::path& a, const fs::path& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Owns a directory on a file system that others share: it deletes its own tree at the end and
// refuses to remount. Errors go to an error_code because a destructor must not throw.
class plain_directory final : public other_volume {
public:
    explicit plain_directory(fs::path p) : path_(std::move(p)) {}
    ~plain_directory() override {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const override { return path_; }
    bool make_read_only() override { return false; }

private:
    fs::path path_;
};

class mounted_tmpfs final : public other_volume {
public:
    mounted_tmpfs(fs::path mount_point, fs::path dir)
        : mount_point_(std::move(mount_point)), path_(std::move(dir)) {}
    ~mounted_tmpfs() override {
        // Lazy, so a file still open elsewhere cannot keep the mount.
        ::umount2(mount_point_.c_str(), MNT_DETACH);
        std::error_code ec;
        // The files vanish with the tmpfs, leaving an empty mount point, so a plain remove is
        // enough.
        fs::remove(mount_point_, ec);
    }
    const fs::path& path() const override { return path_; }
    bool make_read_only() override {
        // The remount changes the existing mount in place and keeps its files; it fails while a
        // file there is open for writing.
        return ::mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) ==
               0;
    }

private:
    fs::path mount_point_;
    fs::path path_;
};

// Null covers every failure alike (not root, no mount point, mount refused), and make_other_volume
// then tries its fallback.
std::unique_ptr<other_volume> mount_tmpfs(std::uint64_t size_bytes) {
    if (::geteuid() != 0)
        return nullptr;
    const fs::path point = fs::temp_directory_path() / unique_name("tarvik-faults-tmpfs-");
    std::error_code ec;
    if (!fs::create_directory(point, ec))
        return nullptr;
    std::string options = "mode=0755";
    // A size of 1048576 gives "mode=0755,size=1048576"; with 0 the kernel's default limit applies.
    if (size_bytes > 0)
        options += ",size=" + std::to_string(size_bytes);
    if (::mount("tmpfs", point.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        fs::remove(point, ec);
        return nullptr;
    }
    const fs::path dir = point / "volume";
    fs::create_directory(dir, ec);
    return std::make_unique<mounted_tmpfs>(point, dir);
}

} // namespace

std::unique_ptr<other_volume> make_other_volume(const fs::path& work, std::uint64_t size_bytes,
                                                std::string& why_not) {
    if (auto mounted = mount_tmpfs(size_bytes))
        return mounted;
    // A caller that names a size needs a volume that fills up at that point, which a directory
    // under /dev/shm cannot promise.
    if (size_bytes > 0) {
        why_not = "needs a tmpfs of a chosen size (mount -t tmpfs, as root)";
        return nullptr;
    }
    const fs::path shm = "/dev/shm";
    std::error_code ec;
    if (!fs::is_directory(shm, ec) || same_device(shm, work)) {
        why_not = "no second file system: not root (no tmpfs mount) and /dev/shm is missing or "
                  "on the work disk";
        return nullptr;
    }
    const fs::path dir = shm / unique_name("tarvik-faults-");
    if (!fs::create_directory(dir, ec)) {
        why_not = "cannot create a directory under /dev/shm: " + ec.message();
        return nullptr;
    }
    return std::make_unique<plain_directory>(dir);
}

bool make_directory_read_only(const fs::path& dir, std::string& why_not) {
    // Tested before chmod, which would succeed for root and yet restrict nothing.
    if (::geteuid() == 0) {
        why_not = "root ignores directory modes";
        return false;
    }
    // 0555 drops the write bits but keeps read and search, so existing files can still be opened.
    if (::chmod(dir.c_str(), 0555) != 0) {
        why_not = std::string("chmod failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

void make_directory_writable(const fs::path& dir) {
    ::chmod(dir.c_str(), 0755);
}

std::int32_t no_space_error() {
    return ENOSPC;
}

bool is_executable(const fs::path& file) {
    struct stat st {};
    // 0111 covers owner, group and others: 0744 leaves 0100 and counts, 0644 leaves 0 and does
    // not. A missing file gives false.
    return ::stat(file.c_str(), &st) == 0 && (st.st_mode & 0111) != 0;
}

bool could_pass_for_a_program(const fs::path& file) {
    return is_executable(file);
}

} // namespace tarvik::faults
