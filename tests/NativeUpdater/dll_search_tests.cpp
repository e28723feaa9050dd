// No DLL beside the updater is ever loaded into it. The updater runs from the
// launcher's folder, where downloads land; a DLL found there under a name the
// updater loads would run inside it.
//
// Windows finds a program's DLLs two ways, and each has its check:
//   - the imports, resolved before the program's first instruction: every
//     one must be a KnownDLL, which Windows maps (with its own dependencies)
//     from the system folder whatever lies beside the program;
//   - every DLL loaded later, by the updater or by the system's DLLs on its
//     behalf (a message box, the shell, the relaunch): the real updater runs
//     a real update, and a refused one with its message box, from a folder
//     where a DLL that marks its own loading (windows/planted_dll.c) lies
//     under every name the updater imports and under names commonly planted,
//     and no mark may appear.
//
// Under Wine every planted name is given the override "NAME=n,b" (per
// program, in the prefix's registry: wine_dll_overrides.h), so that Wine
// looks for the DLL as Windows does, the program's folder first, rather than
// taking its own builtin. Wine does not keep the KnownDLLs rule: it
// loads a planted kernel32, msvcrt, user32, shell32 or advapi32, and it
// resolves the imports of its own system DLLs through the program's folder
// too (user32's version.dll and win32u.dll, msvcrt's ucrtbase.dll, ...), all
// before the program's first instruction, where Windows would take the
// system's copies. Those names are found by a run per name of the updater
// with too few arguments, which ends at once, and are left out of the real
// runs under Wine (the imports check covers the updater's own); the test
// prints them. On Windows every name is planted.
#include "NativeUpdater.h"
#include "executable_header.h"
#include "executable_images.h"
#include "pe_imports.h"
#include "test_platform.h"
#include "test_support.h"
#include "updater_process_support.h"
#include "updater_test_support.h"
#include "wine_dll_overrides.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>
#include <set>

#ifndef TARVIK_PLANTED_DLL
#error "TARVIK_PLANTED_DLL must name the planted DLL (empty outside the Windows build)"
#endif

namespace tarvik::updater::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvik::test::read_file_bytes;
using tarvik::test::write_file_bytes;

// Only stops a broken run from hanging the suite.
constexpr auto hang_guard = 120s;

bool is_windows_build() {
    return native_executable_format().format == executable_format::kind::PE;
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of
// Windows 10 and 11 (the WOW64 entries aside), and ntdll, which every process
// has from the system before anything else.
const std::set<std::string> known_dlls = {
    "advapi32.dll", "clbcatq.dll",  "combase.dll",  "comdlg32.dll", "coml2.dll",    "difxapi.dll",
    "gdi32.dll",    "gdiplus.dll",  "imagehlp.dll", "imm32.dll",    "kernel32.dll", "msctf.dll",
    "msvcrt.dll",   "normaliz.dll", "nsi.dll",      "ntdll.dll",    "ole32.dll",    "oleaut32.dll",
    "psapi.dll",    "rpcrt4.dll",   "sechost.dll",  "setupapi.dll", "shcore.dll",   "shell32.dll",
    "shlwapi.dll",  "user32.dll",   "wldap32.dll",  "ws2_32.dll",
};

// API sets name no file: the loader maps them to system DLLs.
bool is_api_set(const std::string& name) {
    return name.rfind("api-ms-win-", 0) == 0 || name.rfind("ext-ms-", 0) == 0;
}

// Names that programs are commonly made to load from their own folder: no
// KnownDLLs, so the default search looks there before the system folder.
const std::vector<std::string> commonly_planted = {
    "version.dll",       "uxtheme.dll",     "dwmapi.dll",   "cryptbase.dll", "cryptsp.dll",
    "winmm.dll",         "userenv.dll",     "profapi.dll",  "propsys.dll",   "comctl32.dll",
    "windowscodecs.dll", "secur32.dll",     "sspicli.dll",  "wtsapi32.dll",  "dbghelp.dll",
    "winhttp.dll",       "wininet.dll",     "iphlpapi.dll", "dnsapi.dll",    "mpr.dll",
    "netapi32.dll",      "bcrypt.dll",      "crypt32.dll",  "wintrust.dll",  "msimg32.dll",
    "powrprof.dll",      "textshaping.dll", "edputil.dll",  "ntmarta.dll",   "winsta.dll",
};

pe_import_list updater_imports() {
    return read_pe_imports(read_file_bytes(updater_program()));
}

// The shipped updater and the one that reports errors (libcurl and
// crypt32 inside, tests/NativeUpdater/CMakeLists.txt) alike.
class UpdaterImports : public ::testing::TestWithParam<const char*> {};

TEST_P(UpdaterImports, AreAllKnownDlls) {
    if (!is_windows_build())
        GTEST_SKIP() << "a Windows rule: this build's programs are ELF files";
    const fs::path program = std::string(GetParam()) == "reporting"
                                 ? fs::u8path(TARVIK_REPORTING_UPDATER_EXE)
                                 : updater_program();
    if (program.empty())
        GTEST_SKIP() << "this build has no reporting updater (TARVIK_WITH_NETWORK is off)";
    const pe_import_list imports = read_pe_imports(read_file_bytes(program));
    ASSERT_EQ(imports.error, "") << program;
    std::string listed;
    for (const auto& name : imports.imported)
        listed += name + " ";
    // A reader that finds nothing would pass everything.
    ASSERT_TRUE(std::any_of(imports.imported.begin(), imports.imported.end(),
                            [](const std::string& n) { return lower(n) == "kernel32.dll"; }))
        << "imports read: " << listed;
    for (const auto& name : imports.imported)
        EXPECT_TRUE(known_dlls.count(lower(name)) || is_api_set(lower(name)))
            << name << " is no KnownDLL: Windows would look for it beside the updater first. "
            << "Load it at run time with LoadLibraryExW(..., LOAD_LIBRARY_SEARCH_SYSTEM32). "
            << "Imports: " << listed;
    // A delay-loaded DLL is looked for when first called, the way the C
    // runtime's helper asks (LoadLibrary): none is wanted.
    EXPECT_TRUE(imports.delay_loaded.empty()) << imports.delay_loaded.front();
}
INSTANTIATE_TEST_SUITE_P(Programs, UpdaterImports, ::testing::Values("shipped", "reporting"),
                         [](const auto& program) { return std::string(program.param); });

class PlantedDlls : public UpdaterRunTest {
protected:
    void SetUp() override {
        if (!is_windows_build())
            GTEST_SKIP() << "a Windows rule: POSIX finds no library in a program's folder";
        if (std::string(TARVIK_PLANTED_DLL).empty())
            GTEST_SKIP() << "the planted DLL was not built";
        UpdaterRunTest::SetUp();
        if (HasFatalFailure())
            return;
        fs::create_directories(folder);
        fs::copy_file(updater_program(), updater);
        write_launcher_file(current, launcher_v1);
        write_launcher_file(download, launcher_v2);

        const pe_import_list imports = updater_imports();
        ASSERT_EQ(imports.error, "");
        std::set<std::string> names;
        for (const auto& name : imports.imported)
            names.insert(lower(name));
        names.insert(commonly_planted.begin(), commonly_planted.end());
        for (const auto& name : names) {
            if (tarvik::test::running_under_wine() && wine_loads_before_the_updater_runs(name))
                wine_only.push_back(name);
            else
                planted.push_back(name);
        }
        if (tarvik::test::running_under_wine()) {
            std::string left_out;
            for (const auto& name : wine_only)
                left_out += name + " ";
            std::cout << "Left out under Wine (loaded before the updater's first instruction): "
                      << left_out << std::endl;
            // Wine took at least the planted copies of the updater's imports:
            // else the overrides never reached the updater and the runs below
            // would prove nothing.
            ASSERT_FALSE(wine_only.empty()) << "Wine loaded no planted DLL at all";
        }
        for (const auto& name : planted)
            fs::copy_file(planted_dll(), folder / name);
        native_first(planted);
    }

    void TearDown() override {
        if (tarvik::test::running_under_wine())
            set_wine_native_first(program_name, {});
        UpdaterRunTest::TearDown();
    }

    static fs::path planted_dll() { return build_tree_path(TARVIK_PLANTED_DLL); }

    void native_first(const std::vector<std::string>& names) {
        if (tarvik::test::running_under_wine()) {
            ASSERT_EQ(set_wine_native_first(program_name, names), "");
        }
    }

    fs::path mark_of(const std::string& name) const { return folder / (name + ".loaded"); }

    // Whether Wine loads a copy of `name` planted beside the updater into a
    // run that ends before the updater does anything (too few arguments).
    bool wine_loads_before_the_updater_runs(const std::string& name) {
        fs::copy_file(planted_dll(), folder / name);
        native_first({name});
        auto run = start_child(updater, {});
        const std::optional<int> code = run ? run->wait(hang_guard) : std::nullopt;
        const bool loaded = fs::exists(mark_of(name)) || code != exit_code_of(-1);
        std::error_code ec;
        fs::remove(mark_of(name), ec);
        fs::remove(folder / name);
        return loaded;
    }

    // Every planted name whose mark is there.
    std::string marks() const {
        std::string found;
        for (const auto& name : planted)
            if (fs::exists(mark_of(name)))
                found += name + " ";
        return found;
    }

    std::optional<int> run_update() {
        auto run = start_child(updater, update_args(current, download, {"--foo"}));
        return run ? run->wait(hang_guard) : std::nullopt;
    }

    std::vector<std::string> recorded() const {
        EXPECT_TRUE(wait_for_file(record, hang_guard)) << "no launcher was started";
        std::string bytes = read_file_bytes(record);
        // Under Wine a file just renamed into place cannot always be opened
        // at once.
        for (int i = 0; bytes.empty() && i < 1000; ++i) {
            sleep_ms(10);
            bytes = read_file_bytes(record);
        }
        return split_record(bytes);
    }

    // A name of its own: Wine keys the overrides by the program's file name.
    const std::string program_name = "TarvikPlantedDllsUpdater" + executable_suffix();
    const fs::path folder = temp.path() / "updater folder";
    const fs::path updater = folder / program_name;
    std::vector<std::string> planted;
    std::vector<std::string> wine_only;
};

TEST_F(PlantedDlls, NoneIsLoadedByAnUpdateNorByARefusedOneWithItsMessage) {
    ASSERT_FALSE(planted.empty());
    EXPECT_EQ(run_update(), 0);
    EXPECT_EQ(recorded(), std::vector<std::string>{"--foo"});
    EXPECT_EQ(read_file_bytes(current), launcher_v2) << "the update did not go through";
    EXPECT_EQ(marks(), "") << "loaded from the updater's folder";

    if (!message_boxes_return_at_once())
        return; // the message box would wait for a click
    fs::remove(record);
    write_launcher_file(download, "");
    EXPECT_EQ(run_update(), 0);
    EXPECT_EQ(recorded(), (std::vector<std::string>{"--foo", "--skipUpdate"}));
    const auto log = without_error_report_lines(read_log_file(log_file));
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().text, "Update failed!");
    EXPECT_EQ(marks(), "") << "loaded from the updater's folder by a refused update";
}

} // namespace
} // namespace tarvik::updater::test
