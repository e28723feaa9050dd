// The program's top level, which the entry points (posix/main_posix.cpp,
// windows/main_win32.cpp) and the test programs built with another key
// call: the real desktop, the stop handlers and the defaults around run().
#include "NativeUpdater.h"
#include "os.h"

#include "build/build_info.h"

#include <utility>

namespace tarvik::updater {

int run_program(int argc, const native_string_t::value_type* const* argv,
                std::string_view update_public_key) {
    return run_program(argc, argv, update_public_key, built_in_error_reports());
}

int run_program(int argc, const native_string_t::value_type* const* argv,
                std::string_view update_public_key, error_reports_start error_reports) {
    std::vector<native_string_t> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    SystemDesktop desktop;
    os::install_stop_handlers();
    RunOptions options;
    options.update_public_key = std::string(update_public_key);
    options.error_reports = std::move(error_reports);
    return run(args, desktop, options);
}

filesystem::path default_log_file() {
    return filesystem::join(app_data_directory(), "updateLog.txt");
}

} // namespace tarvik::updater
