// The real desktop: the OS's message box, process start and browser.
#include "NativeUpdater.h"
#include "os.h"

#include "build/build_info.h"

namespace tarvik::updater {

void SystemDesktop::show_message(const native_string_t& text) {
    os::show_message_box(text,
                         filesystem::utf8_to_native_unchecked("Tarvik native lancher updater"));
}

LaunchResult SystemDesktop::relaunch_launcher(const native_string_t& current_file,
                                              const std::vector<native_string_t>& launcher_args) {
    if (!os::start_program(current_file, launcher_args))
        return {false, os::last_error()};
    return {true, 0};
}

void SystemDesktop::open_download_page() {
    updater::open_download_page();
}

const std::string& download_page_url() {
    return build_info().download_page_url;
}

void open_download_page() {
    os::open_url(download_page_url());
}

} // namespace tarvik::updater
