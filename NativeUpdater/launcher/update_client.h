// The launcher's update client: check, download, verify, hand over.
//
//   tarvik::net::NetQueue queue;                 // the launcher's own
//   tarvik::launcher::update_client_settings settings;
//   settings.current_launcher = self;            // the running launcher's file
//   settings.updater = updater_exe;              // the updater beside it
//   settings.current_build = 229;                // the running launcher's build
//   tarvik::launcher::update_client client(queue, settings);
//   auto check = client.check();                 // the signed manifest
//   if (check.status != tarvik::launcher::check_status::OFFER) return;
//   auto update = client.download(*check.manifest);   // resumable, verified
//   if (!update) { show(update.message); return; }
//   auto handover = client.hand_over(update, args);   // the updater takes over
//   if (handover) { lock.release(); exit(0); }
//
// check() fetches the manifest and its signature (release_manifest.h) and
// decides: an offer, up to date, not in this roll-out (rollout.h), or
// refused with a reason. download() brings the offered launcher beside the
// installed one under a name made of its build and hash, so a launcher that
// was closed mid-way resumes where it stopped, fetches its signature, and,
// when the manifest offers an updater other than the one beside the
// launcher, downloads that the same way and puts it in place with the
// updater's own transaction (backup, install, roll-back) while it is not
// running. hand_over() runs the download check and starts the updater
// (launcher_handover.h).
//
// Files this client leaves beside the launcher and the updater:
//   .<file name>.<build>-<16 hex digits of the BLAKE2b>.download
// and the launcher's signature beside its download (+ ".minisig"). check()
// removes those of other builds than the one it offers; the updater removes
// the signature once it has installed the launcher.
//
// Every call blocks the calling thread (not the queue's worker) until it is
// done. Failures are values with a one-line message; nothing here throws
// except std::bad_alloc.
#pragma once

#include "filesystem/encoding.h"
#include "filesystem/path.h"
#include "launcher_handover.h"
#include "net/NetQueue.h"
#include "release_download.h"
#include "release_manifest.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarvik::launcher {

struct update_client_settings {
    // Where the manifest lives; its signature is at this URL + ".minisig".
    // Empty: the build's launcher_manifest_url.
    std::string manifest_url;
    native_string_t current_launcher; // the running launcher's file
    native_string_t updater;          // the updater beside it
    std::uint64_t current_build = 0;  // the running launcher's build
    // The release key (base64 line); nullopt: the build's
    // TARVIK_UPDATE_PUBLIC_KEY. Without a key no manifest is trusted.
    std::optional<std::string> update_public_key;
    // Empty: the build's product id.
    std::string product_id;
    // Where the install id is kept; empty: the application-data folder.
    filesystem::path state_directory;
    // Progress of each download; see release_download.h.
    progress_function progress;
    // The time expiry is judged against; empty: the system clock.
    std::function<std::chrono::system_clock::time_point()> clock;
};

enum class check_status {
    OFFER,
    UP_TO_DATE,
    NOT_IN_ROLLOUT,
    REFUSED, // the manifest or its signature could not be had or was refused
};

struct update_check {
    check_status status = check_status::REFUSED;
    // One line: what is offered, or why nothing is.
    std::string message;
    // OFFER, UP_TO_DATE, NOT_IN_ROLLOUT: the manifest as read.
    std::optional<release_manifest> manifest;
};

struct prepared_update {
    bool ok = false;
    std::string message;           // not ok: why
    native_string_t launcher;      // ok: the verified download, its signature beside it
    std::uint64_t build = 0;       // ok: the manifest's build
    bool updater_replaced = false; // the updater beside the launcher was updated
    explicit operator bool() const { return ok; }
};

class update_client {
public:
    update_client(net::NetQueue& queue, update_client_settings settings);

    update_check check();
    prepared_update download(const release_manifest& manifest);
    handover_result hand_over(const prepared_update& update,
                              const std::vector<native_string_t>& launcher_args);

    // Where the file a manifest offers is downloaded to, beside `installed`.
    static native_string_t download_file_for(const native_string_t& installed, std::uint64_t build,
                                             const blake2b_digest& blake2b);

private:
    void remove_other_downloads(std::optional<std::uint64_t> keep_build) const;
    prepared_update refuse(std::string message) const;
    std::optional<bool> update_updater(const release_file& offered, std::uint64_t build,
                                       std::string& message);

    net::NetQueue& queue_;
    update_client_settings settings_;
    std::string key_;
};

} // namespace tarvik::launcher
