// A stand-in for the game launcher in the end-to-end tests.
//
//   test_launcher --hold READY RELEASE
//       marks itself running the way the launcher does (named mutex /
//       flock on the lock file), writes READY, and exits once RELEASE exists.
//   test_launcher ARGS...
//       writes its arguments to $TARVIK_TEST_LAUNCHER_RECORD (each one in
//       UTF-8 followed by a NUL byte) and exits. On Windows the arguments are
//       read with CommandLineToArgvW, the parser the real launcher uses.
#include "test_platform.h"
#include "updater_test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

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

int hold(const fs::path& ready, const fs::path& release) {
    const char* name = std::getenv("TARVIK_TEST_LAUNCHER_LOCK");
    auto mark = hold_launcher_mark(name && *name ? name : "TarvikLauncher");
    if (!mark)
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

} // namespace

int launcher_main(const std::vector<std::string>& args) {
    if (args.size() == 3 && args[0] == "--hold")
        return hold(fs::u8path(args[1]), fs::u8path(args[2]));
    return record(args);
}
