// A launcher-side program built outside the project's tree against the
// installed package.
//
//   consumer LOG_FILE SECRET [STORE_URL KEY]
//
// Writes LOG_FILE with a plain line and a line whose value SECRET is
// protected (sealed), then, when given a store and built with error
// reporting (the package has tarvik::errors and tarvik::net), posts one error event to STORE_URL
// through the network queue. Exit code 0 when everything it was asked to do worked, 1 otherwise, 2
// for wrong arguments.
#include "build/build_info.h"
#include "filesystem/base_filesystem.h"
#include "filesystem/path.h"
#include "logging/Log.h"
#include "logging/LogSystem.h"
#include "post_event.h"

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

    // Without error reporting in the package there is nothing to post.
    bool ok = true;
    if (argc == 5 && can_post_events())
        ok = post_event(argv[3], argv[4]);
    std::cout << "consumer: error reporting " << (can_post_events() ? "built" : "absent")
              << std::endl;
    return ok ? 0 : 1;
}
