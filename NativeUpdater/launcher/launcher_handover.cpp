#include "launcher_handover.h"

#include "NativeUpdater.h"
#include "download_check.h"
#include "launcher_handover_os.h"
#include "launcher_instance_lock_os.h"

#include <random>
#include <utility>

namespace tarvik::launcher {

namespace {

native_string_t native(const std::string& text) {
    return filesystem::utf8_to_native_unchecked(text);
}

// Unpredictable, so no other program can make the name first on purpose;
// uniqueness itself comes from creating the file exclusively.
std::string random_suffix() {
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device device;
    std::string out;
    for (int i = 0; i < 12; ++i)
        out += digits[device() % 36];
    return out;
}

} // namespace

launcher_lock::launcher_lock() : launcher_lock("TarvikLauncher") {}

// The updater's own claim on the name: whatever path rule or object kind the
// updater waits for, the launcher holds exactly that.
launcher_lock::launcher_lock(std::string name) : name_(std::move(name)) {
    const updater::instance_lock_os::attempt attempt = updater::instance_lock_os::try_claim(name_);
    held_elsewhere_ = attempt.busy;
    handle_ = attempt.handle;
}

launcher_lock::~launcher_lock() {
    release();
}

void launcher_lock::release() {
    if (handle_) {
        updater::instance_lock_os::close_handle(*handle_);
        handle_.reset();
    }
}

download_file download_path_for(const native_string_t& current_launcher) {
    download_file result;
    const native_string_t name = os::name_of(current_launcher);
    if (name.empty()) {
        result.message = "The launcher path " +
                         filesystem::native_to_utf8_unchecked(current_launcher) + " names no file.";
        return result;
    }
    // The name never collides with the updater's own temporaries
    // (".NAME.partial-*"), which it may remove as leftovers.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const native_string_t candidate = os::folder_of(current_launcher) + native(".") + name +
                                          native(".download-" + random_suffix());
        if (os::create_download_file(candidate, result.message)) {
            result.path = candidate;
            result.message.clear();
            return result;
        }
    }
    return result;
}

handover_result hand_over_to_updater(const native_string_t& updater,
                                     const native_string_t& current_launcher,
                                     const native_string_t& downloaded_file,
                                     const std::vector<native_string_t>& launcher_args) {
    handover_result result;
    // The updater's own check, key and all: what it would refuse after the
    // launcher has gone is refused while the launcher can still say so.
    const updater::download_verdict verdict =
        updater::check_download(downloaded_file, updater::built_in_update_public_key());
    if (!verdict.ok) {
        result.message = "The download " + filesystem::native_to_utf8_unchecked(downloaded_file) +
                         " " + verdict.reason + "; the updater was not started.";
        return result;
    }
    std::vector<native_string_t> args;
    args.reserve(launcher_args.size() + 2);
    args.push_back(current_launcher);
    args.push_back(downloaded_file);
    args.insert(args.end(), launcher_args.begin(), launcher_args.end());
    result.started = os::start_detached(updater, args, result.message);
    return result;
}

} // namespace tarvik::launcher
