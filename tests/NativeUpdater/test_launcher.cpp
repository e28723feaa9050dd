// A stand-in for the game launcher in the end-to-end tests.
//
//   test_launcher --hold READY RELEASE
//       holds the launcher lock of the launcher library, as a real launcher
//       does, writes READY, and exits once RELEASE exists.
//   test_launcher --hand-over UPDATER CURRENT DOWNLOAD ARGS...
//       takes the launcher lock, hands the download over to the updater
//       with ARGS, releases the lock and exits: 0 once the updater was
//       started, 5 (and the reason on standard error) when it was refused.
//       Its own build number is $TARVIK_TEST_LAUNCHER_BUILD, 1 when unset
//       (the build's signed v2 is build 2).
//   test_launcher ARGS...
//       writes its arguments to $TARVIK_TEST_LAUNCHER_RECORD (each one in
//       UTF-8 followed by a NUL byte) and exits. On Windows the arguments are
//       read with CommandLineToArgvW, the parser the real launcher uses.
#include "launcher_handover.h"
#include "test_platform.h"
#include "updater_test_support.h"

#include "build/build_info.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using namespace tarvik::updater::test;

// Written beside the final name and renamed, so a reader never sees half.
void write_whole(const fs::path& file, const std::string& bytes) {
    const fs::path partial = file.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::error_code ec;
    fs::rename(partial, file, ec);
}

std::uint64_t own_build() {
    const char* build = std::getenv("TARVIK_TEST_LAUNCHER_BUILD");
    return build && *build ? std::strtoull(build, nullptr, 10) : 1;
}

std::string lock_name() {
    const char* name = std::getenv("TARVIK_TEST_LAUNCHER_LOCK");
    return name && *name ? std::string(name) : tarvik::build_info().launcher_lock_name;
}

int hold(const fs::path& ready, const fs::path& release) {
    tarvik::launcher::launcher_lock lock(lock_name());
    if (lock.held_elsewhere())
        return 3;
    write_whole(ready, "ready");
    // Bounded, so a broken test cannot leave it behind for ever.
    for (int i = 0; i < 120 * 100 && !fs::exists(release); ++i)
        sleep_ms(10);
    return 0;
}

int record(const std::vector<std::string>& args) {
    const char* target = std::getenv("TARVIK_TEST_LAUNCHER_RECORD");
    if (!target || !*target)
        return 4;
    std::string bytes;
    for (const auto& a : args) {
        bytes += a;
        bytes += '\0';
    }
    write_whole(fs::u8path(target), bytes);
    return 0;
}

int hand_over(const std::vector<std::string>& args) {
    tarvik::launcher::launcher_lock lock(lock_name());
    if (lock.held_elsewhere())
        return 3;
    std::vector<native_string_t> launcher_args;
    for (std::size_t i = 4; i < args.size(); ++i)
        launcher_args.push_back(N(args[i]));
    const auto handover = tarvik::launcher::hand_over_to_updater(
        N(args[1]), N(args[2]), own_build(), N(args[3]), launcher_args);
    if (!handover) {
        std::cerr << handover.message << std::endl;
        return 5;
    }
    lock.release();
    return 0;
}

} // namespace

int launcher_main(const std::vector<std::string>& args) {
    if (args.size() == 3 && args[0] == "--hold")
        return hold(fs::u8path(args[1]), fs::u8path(args[2]));
    if (args.size() >= 4 && args[0] == "--hand-over")
        return hand_over(args);
    return record(args);
}
