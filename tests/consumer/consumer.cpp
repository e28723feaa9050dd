// A launcher-side program built outside the project's tree against the
// installed package.
//
//   consumer LOG_FILE SECRET [STORE_URL KEY]
//
// Writes LOG_FILE with a plain line and a line whose value SECRET is
// protected (sealed), hands an empty download over as a launcher does (the
// download check refuses it: hand_over.h), asks the update client, when the
// package has it, for an update it must refuse (update_check.h), then, when
// given a store and built with error reporting (the package has
// tarvik::errors and tarvik::net), posts one error event to STORE_URL
// through the network queue. Exit code 0 when everything it was asked to do
// worked, 1 otherwise, 2 for wrong arguments.
#include "build/build_info.h"
#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "hand_over.h"
#include "logging/Log.h"
#include "logging/LogSystem.h"
#include "post_event.h"
#include "update_check.h"

#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::cerr << "usage: consumer LOG_FILE SECRET [STORE_URL KEY]\n";
        return 2;
    }
    const std::unique_ptr<tarvik::filesystem::base_filesystem> filesystem =
        tarvik::filesystem::make_native_filesystem();
    logging::init_file_log(*filesystem, tarvik::filesystem::parse_native(argv[1]), false);
    LOG_LINE(INFO) << "consumer: build " << tarvik::build_info().build_number;
    LOG_LINE(INFO) << logging::protect << "consumer: secret " << argv[2];

    // A launcher file beside the log, which the hand-over and the update
    // check never reach.
    const std::string log_file = argv[1];
    const auto slash = log_file.find_last_of("/\\");
    const std::string launcher =
        (slash == std::string::npos ? std::string() : log_file.substr(0, slash + 1)) + "launcher";
    bool ok = hand_over_empty_download(launcher);
    if (can_check_for_updates())
        ok = check_is_refused_without_a_key(launcher) && ok;

    // Without error reporting in the package there is nothing to post.
    if (argc == 5 && can_post_events())
        ok = post_event(argv[3], argv[4]) && ok;
    std::cout << "consumer: error reporting " << (can_post_events() ? "built" : "absent")
              << std::endl;
    return ok ? 0 : 1;
}
