#include "hand_over.h"

#include "download_check.h"
#include "filesystem/encoding.h"
#include "launcher_handover.h"

#include <filesystem>
#include <iostream>

bool hand_over_empty_download(const std::string& launcher) {
    using tarvik::filesystem::utf8_to_native_unchecked;
    tarvik::launcher::launcher_lock lock("TarvikPackageConsumer");
    if (lock.held_elsewhere()) {
        std::cout << "consumer: the lock is held elsewhere" << std::endl;
        return false;
    }
    const auto download = tarvik::launcher::download_path_for(utf8_to_native_unchecked(launcher));
    if (!download) {
        std::cout << "consumer: no download file: " << download.message << std::endl;
        return false;
    }
    // The check the updater runs, called directly, and the hand-over that
    // runs it before it would start anything.
    const auto verdict = tarvik::updater::check_download_file(download.path);
    const auto handover = tarvik::launcher::hand_over_to_updater(
        utf8_to_native_unchecked(launcher + ".no-updater"), utf8_to_native_unchecked(launcher), 1,
        download.path, {});
    std::cout << "consumer: download check: " << (verdict.ok ? "accepted" : verdict.reason)
              << std::endl;
    std::cout << "consumer: hand-over: " << (handover ? "started" : handover.message) << std::endl;
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(download.path), ignored);
    lock.release();
    return !verdict.ok && !handover;
}
