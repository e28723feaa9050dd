// Shared test fixtures: a fresh temporary directory per test and assertion
// helpers that print the error's message.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#define ASSERT_NO_ERROR(ec)                                                                        \
    ASSERT_FALSE(ec) << "unexpected error " << (ec).value() << " (" << (ec).category().name()      \
                     << "): " << (ec).message()
#define EXPECT_NO_ERROR(ec)                                                                        \
    EXPECT_FALSE(ec) << "unexpected error " << (ec).value() << " (" << (ec).category().name()      \
                     << "): " << (ec).message()

namespace tarvik::test {

// A unique directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // UTF-8 text of path() / name.
    std::string file(const std::string& name) const;

private:
    std::filesystem::path path_;
};

class TempDirTest : public ::testing::Test {
protected:
    ScopedTempDir temp;
};

// Whole file as bytes; empty when it cannot be read.
std::string read_file_bytes(const std::filesystem::path& p);
void write_file_bytes(const std::filesystem::path& p, const std::string& bytes);

// True when running under Wine (Windows build on Linux).
bool running_under_wine();

// A FIFO at `p` (POSIX); false where there are none (Windows).
bool make_fifo(const std::filesystem::path& p);

} // namespace tarvik::test
