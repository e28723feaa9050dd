#include "launcher_handover.h"

#include "NativeUpdater.h"
#include "download_check.h"
#include "installed_builds.h"
#include "launcher_handover_os.h"
#include "os.h"
#include "release_identity.h"
#include "unpredictable_name.h"

#include "build/build_info.h"

#include <algorithm>
#include <new>
#include <utility>

namespace tarvik::launcher {

namespace {

native_string_t native(const std::string& text) {
    return filesystem::utf8_to_native_unchecked(text);
}

// Given as launcher arguments, the updater's own switches would reach it
// all the same.
std::optional<std::string> simulation_switch_in(const std::vector<native_string_t>& args) {
    for (const native_string_t& arg : args)
        if (updater::simulation_switch(arg))
            return filesystem::native_to_utf8_unchecked(arg);
    return std::nullopt;
}

// The newest build the updater has recorded at `current_launcher`; a folder
// that cannot be named only forgets it, as the updater does.
std::optional<std::uint64_t> recorded_build(const native_string_t& current_launcher) {
    try {
        return updater::installed_builds(app_data_directory()).newest(current_launcher);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

launcher_lock::launcher_lock() : launcher_lock(build_info().launcher_lock_name) {}

// The updater's own claim on the name: whatever path rule or object kind the
// updater waits for, the launcher holds exactly that.
launcher_lock::launcher_lock(std::string name) : name_(std::move(name)) {
    const updater::os::lock_attempt attempt = updater::os::try_claim_lock(name_);
    held_elsewhere_ = attempt.busy;
    handle_ = attempt.handle;
}

launcher_lock::~launcher_lock() {
    release();
}

void launcher_lock::release() {
    if (handle_) {
        updater::os::close_lock(*handle_);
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
                                          native(".download-" + updater::unpredictable_suffix());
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
                                     std::uint64_t current_build,
                                     const native_string_t& downloaded_file,
                                     const std::vector<native_string_t>& launcher_args) {
    return hand_over_to_updater(updater, current_launcher, current_build, downloaded_file,
                                launcher_args, updater::built_in_update_public_key());
}

handover_result hand_over_to_updater(const native_string_t& updater,
                                     const native_string_t& current_launcher,
                                     std::uint64_t current_build,
                                     const native_string_t& downloaded_file,
                                     const std::vector<native_string_t>& launcher_args,
                                     std::string_view update_public_key) {
    handover_result result;
    if (const std::optional<std::string> simulation = simulation_switch_in(launcher_args)) {
        result.message = "The launcher argument " + *simulation +
                         " is one of the updater's own simulation switches: the updater would "
                         "make the update a trial run that changes nothing and reports success; "
                         "the updater was not started.";
        return result;
    }
    // The updater's own check, key and all: what it would refuse after the
    // launcher has gone is refused while the launcher can still say so.
    const updater::download_verdict verdict =
        updater::check_download(downloaded_file, update_public_key);
    const std::string download_name = filesystem::native_to_utf8_unchecked(downloaded_file);
    if (!verdict.ok) {
        result.message = "The download " + download_name + " " + verdict.reason +
                         "; the updater was not started.";
        return result;
    }
    if (!verdict.key_id.empty()) {
        // The running launcher counts as installed: a download no newer
        // than itself would be a step back even where no record was kept.
        std::optional<std::uint64_t> newest = recorded_build(current_launcher);
        newest = newest ? std::max(*newest, current_build) : current_build;
        if (const std::optional<std::string> refusal =
                updater::release_refusal(updater::parse_release_tokens(verdict.trusted_comment),
                                         build_info().product_id, newest)) {
            result.message =
                "The download " + download_name + " " + *refusal + "; the updater was not started.";
            return result;
        }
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
