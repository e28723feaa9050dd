// The Windows side: the tests run on one volume under Wine, and folder
// attributes do not stop renames, so these faults are skipped there.
#include "../fault_platform.h"

namespace tarvik::faults {
namespace fs = std::filesystem;

std::unique_ptr<other_volume> make_other_volume(const fs::path&, std::uint64_t,
                                                std::string& why_not) {
    why_not = "the Windows tests have a single volume (drive Z: under Wine)";
    return nullptr;
}

bool make_directory_read_only(const fs::path&, std::string& why_not) {
    why_not = "a read-only folder attribute does not stop renames on Windows";
    return false;
}

void make_directory_writable(const fs::path&) {}

bool is_executable(const fs::path&) {
    return false;
}

} // namespace tarvik::faults
