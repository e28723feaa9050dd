// The reporting updater's crypt32 and bcrypt (late_bound_imports_win32.cpp):
// a program that links it instead of their import libraries imports
// neither DLL, and its calls still reach them.
#include "child_process.h"
#include "late_bound_probe.h"
#include "pe_imports.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace tarvik::updater::test {
namespace {

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(LateBoundImports, ReachCrypt32AndBcryptWithoutImportingThem) {
    const late_bound_calls calls = call_late_bound_functions();
    if (!calls.windows)
        GTEST_SKIP() << "crypt32 and bcrypt are Windows DLLs";
    const pe_import_list imports = read_pe_imports(tarvik::test::read_file_bytes(
        tarvik::test::sibling_executable("late_bound_imports_tests.exe")));
    ASSERT_EQ(imports.error, "");
    ASSERT_FALSE(imports.imported.empty());
    for (const auto& name : imports.imported)
        for (const char* late : {"crypt32.dll", "bcrypt.dll"})
            EXPECT_NE(lower(name), late) << "imported after all";
    EXPECT_TRUE(calls.store_opened);
    EXPECT_TRUE(calls.store_closed);
    EXPECT_TRUE(calls.random_filled);
}

} // namespace
} // namespace tarvik::updater::test
