// A stand-in launcher built on the launcher library, as a real launcher's
// update path would use it:
//
//   launcher-demo --update UPDATER SERVER_FILE [ARGS...]
//       holds the launcher lock, "downloads" SERVER_FILE (and its .minisig,
//       when there is one) to where the library says, hands the download
//       over to UPDATER with ARGS, and exits once the updater has started;
//       a refused download is reported and nothing is started.
//   launcher-demo ARGS...
//       the freshly started launcher: records ARGS (each followed by a NUL
//       byte) in $DEMO_LAUNCHER_RECORD and exits.
#include "launcher_demo.h"

#include "launcher_handover.h"

#include "build/build_info.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

namespace fs = std::filesystem;
using tarvik::filesystem::native_string_t;
using tarvik::filesystem::native_to_utf8_unchecked;
using tarvik::filesystem::utf8_to_native_unchecked;

// A real launcher knows its own build number; this one is built with the
// updater and carries the same build settings.
std::uint64_t own_build() {
    return std::strtoull(tarvik::build_info().build_number.c_str(), nullptr, 10);
}

// Stands in for the HTTP download a launcher makes.
bool fetch(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

int update(const native_string_t& self_name, const native_string_t& updater,
           const fs::path& server_file, const std::vector<native_string_t>& launcher_args) {
    tarvik::launcher::launcher_lock lock;
    if (lock.held_elsewhere()) {
        std::cerr << "launcher: another instance is running\n";
        return 3;
    }
    const native_string_t self = fs::absolute(fs::path(self_name)).native();

    const auto download = tarvik::launcher::download_path_for(self);
    if (!download) {
        std::cerr << "launcher: " << download.message << "\n";
        return 4;
    }
    const fs::path signature = server_file.native() + utf8_to_native_unchecked(".minisig");
    if (!fetch(server_file, download.path) ||
        (fs::exists(signature) &&
         !fetch(signature, download.path + utf8_to_native_unchecked(".minisig")))) {
        std::cerr << "launcher: the download failed\n";
        return 4;
    }
    std::cout << "launcher: downloaded to " << native_to_utf8_unchecked(download.path) << "\n";

    const auto handover = tarvik::launcher::hand_over_to_updater(updater, self, own_build(),
                                                                 download.path, launcher_args);
    if (!handover) {
        std::cout << "launcher: update refused, keeps running: " << handover.message << "\n";
        // A refused download is the launcher's to remove.
        std::error_code ec;
        fs::remove(fs::path(download.path), ec);
        fs::remove(fs::path(download.path + utf8_to_native_unchecked(".minisig")), ec);
        return 5;
    }
    std::cout << "launcher: the updater has started; releasing the lock and exiting\n";
    lock.release();
    return 0;
}

int record(const std::vector<native_string_t>& args) {
    const char* target = std::getenv("DEMO_LAUNCHER_RECORD");
    if (!target || !*target)
        return 4;
    std::string bytes;
    for (const auto& a : args)
        bytes += native_to_utf8_unchecked(a) + '\0';
    const fs::path partial = fs::u8path(std::string(target) + ".partial");
    std::ofstream(partial, std::ios::binary | std::ios::trunc) << bytes;
    std::error_code ec;
    fs::rename(partial, fs::u8path(target), ec);
    return ec ? 4 : 0;
}

} // namespace

int run_launcher_demo(const native_string_t& self, const std::vector<native_string_t>& args) {
    if (args.size() >= 3 && args[0] == utf8_to_native_unchecked("--update"))
        return update(self, args[1], fs::path(args[2]), {args.begin() + 3, args.end()});
    return record(args);
}
