// The Windows side under Wine: the second volumes are drive letters of the
// Wine prefix on other Linux file systems (wine_host.h): T: for a copy
// across volumes, U: (a small tmpfs, one test at a time) for a volume that
// fills up. Folder attributes do not stop renames, so there is no read-only
// install folder here.
#include "../fault_platform.h"

#include "filesystem/windows/windows_support.h"
#include "wine_host.h"

#include <random>

namespace tarvik::faults {
namespace fs = std::filesystem;

namespace {

std::string unique_name(const std::string& prefix) {
    std::random_device random;
    return prefix + std::to_string(random()) + "-" + std::to_string(random());
}

// Removes the folder, and gives the drive back to the next test.
class drive_folder final : public other_volume {
public:
    drive_folder(fs::path p, HANDLE turn) : path_(std::move(p)), turn_(turn) {}
    ~drive_folder() override {
        std::error_code ec;
        fs::remove_all(path_, ec);
        if (turn_) {
            ReleaseMutex(turn_);
            CloseHandle(turn_);
        }
    }
    const fs::path& path() const override { return path_; }
    // The drive's file system can only be remounted from the Linux side.
    bool make_read_only() override { return false; }

private:
    fs::path path_;
    HANDLE turn_;
};

} // namespace

std::unique_ptr<other_volume> make_other_volume(const fs::path& work, std::uint64_t size_bytes,
                                                std::string& why_not) {
    const bool small = size_bytes > 0;
    if (small && size_bytes != test::wine_small_drive_bytes) {
        why_not = "the small Wine test drive holds " +
                  std::to_string(test::wine_small_drive_bytes) + " bytes, not " +
                  std::to_string(size_bytes);
        return nullptr;
    }
    const fs::path root = test::wine_drive_apart_from(
        work, small ? test::wine_drive::SMALL : test::wine_drive::SECOND, why_not);
    if (root.empty())
        return nullptr;
    HANDLE turn = nullptr;
    if (small) {
        // One drive for every test that fills it: a machine-wide turn (an
        // abandoned one, from a crashed test, is a turn all the same).
        turn = CreateMutexA(nullptr, FALSE, "TarvikTestSmallDrive");
        if (!turn) {
            why_not =
                "cannot create the small drive's turn: error " + std::to_string(GetLastError());
            return nullptr;
        }
        WaitForSingleObject(turn, INFINITE);
    }
    const fs::path dir = root / unique_name("tarvik-faults-");
    std::error_code ec;
    if (!fs::create_directory(dir, ec)) {
        why_not = "cannot create a folder on " + root.u8string() + ": " + ec.message();
        if (turn) {
            ReleaseMutex(turn);
            CloseHandle(turn);
        }
        return nullptr;
    }
    return std::make_unique<drive_folder>(dir, turn);
}

bool make_directory_read_only(const fs::path&, std::string& why_not) {
    why_not = "a read-only folder attribute does not stop renames on Windows";
    return false;
}

void make_directory_writable(const fs::path&) {}

std::int32_t no_space_error() {
    return ERROR_DISK_FULL;
}

bool is_executable(const fs::path&) {
    return false;
}

bool could_pass_for_a_program(const fs::path& file) {
    const DWORD attributes = GetFileAttributesW(file.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_HIDDEN);
}

} // namespace tarvik::faults
