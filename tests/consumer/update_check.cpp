/*
 * Runs one update check with settings made to be turned down and reduces the status that comes
 * back to a bool, printing the client's message beside it.
 */
#include "update_check.h"

#include "filesystem/encoding.h"
#include "net/NetQueue.h"
#include "update_client.h"

#include <iostream>

bool can_check_for_updates() {
    return true;
}

bool check_is_refused_without_a_key(const std::string& launcher) {
    // Declared before the client that is given it, so it is destroyed after the client.
    tarvik::net::NetQueue queue;
    tarvik::launcher::update_client_settings settings;
    // Port 1 on the loopback address: nothing listens, nothing leaves the
    // machine.
    settings.manifest_url = "http://127.0.0.1:1/launcher-manifest.json";
    settings.current_launcher = tarvik::filesystem::utf8_to_native_unchecked(launcher);
    settings.updater = tarvik::filesystem::utf8_to_native_unchecked(launcher + ".no-updater");
    settings.current_build = 1;
    settings.update_public_key = std::string();
    tarvik::launcher::update_client client(queue, settings);
    const auto check = client.check();
    // Only REFUSED counts: a check that ends with another status, whatever its message, makes the
    // function return false.
    const bool refused = check.status == tarvik::launcher::check_status::REFUSED;
    std::cout << "consumer: update check: " << (refused ? "refused" : "not refused") << ", "
              << check.message << std::endl;
    queue.stop();
    return refused;
}
