/*
 * Makes and removes a test's temporary directory, and reads or writes whole files in binary mode
 * so that line endings stay as they are on Windows too. The constructor leaves path_ empty when it
 * fails, and the destructor takes an empty path_ to mean there is nothing to remove.
 */
#include "test_support.h"

#include <atomic>
#include <fstream>
#include <random>
#include <sstream>

namespace tarvik::test {

ScopedTempDir::ScopedTempDir() {
    std::random_device rd;
    // Shared by the whole process, so two objects get different names even if rd() repeats a
    // number.
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        name << "tarvik-test-" << std::hex << rd() << "-" << counter++;
        std::error_code ec;
        // For a name that already exists this returns false, so a directory made by another
        // process is not taken over and the next attempt uses a new name.
        if (std::filesystem::create_directory(base / name.str(), ec)) {
            path_ = base / name.str();
            return;
        }
    }
    ADD_FAILURE() << "cannot create a temporary directory under " << base.string();
}

ScopedTempDir::~ScopedTempDir() {
    if (path_.empty())
        return;
    std::error_code ec;
    // Tests may leave read-only files or folders behind; make them removable.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code ignored;
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string ScopedTempDir::file(const std::string& name) const {
    return (path_ / std::filesystem::u8path(name)).u8string();
}

std::string read_file_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace tarvik::test
