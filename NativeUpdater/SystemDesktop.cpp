// The real desktop and the pieces of the run that read the build
// information.
#include "NativeUpdater.h"
#include "UpdaterPlatform.h"
#include "termination.h"

#include "build/build_info.h"

#include <utility>

namespace tarvik::updater {

void SystemDesktop::show_message(const native_string_t& text) {
    os::show_message_box(text,
                         filesystem::utf8_to_native_unchecked("Tarvik native lancher updater"));
}

LaunchResult SystemDesktop::relaunch_launcher(const native_string_t& current_file,
                                              const std::vector<native_string_t>& launcher_args) {
    return updater::relaunch_launcher(current_file, launcher_args);
}

void SystemDesktop::open_download_page() {
    updater::open_download_page();
}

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
    termination::install_handlers();
    RunOptions options;
    options.update_public_key = std::string(update_public_key);
    options.error_reports = std::move(error_reports);
    return run(args, desktop, options);
}

const std::string& download_page_url() {
    return build_info().download_page_url;
}

void open_download_page() {
    os::open_url(download_page_url());
}

filesystem::path default_log_file() {
    return filesystem::join(app_data_directory(), "updateLog.txt");
}

} // namespace tarvik::updater
