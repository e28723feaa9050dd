// The launcher's half of an update: what a launcher links so that it keeps
// the updater's contract without knowing its details.
//
// A launcher's update path is three calls:
//
//   tarvik::launcher::launcher_lock lock;          // at start, for its lifetime
//   if (lock.held_elsewhere()) return 0;           // another instance runs
//   ...
//   auto download = tarvik::launcher::download_path_for(current_exe);
//   ... write the new executable to download.path (and, when the build has
//       a signing key, its minisign signature to download.path + ".minisig") ...
//   auto handover = tarvik::launcher::hand_over_to_updater(updater_exe, current_exe,
//                                                          current_build, download.path,
//                                                          args);
//   if (!handover) show(handover.message);       // refused: keep running
//   else { lock.release(); return 0; }            // exit promptly
//
// The lock is the very object the updater waits for (the same call makes it
// on both sides): the named mutex TARVIK_LAUNCHER_LOCK_NAME ("TarvikLauncher"
// by default) on Windows, an flock on the lock file of the same path rule on
// POSIX. The download lives beside
// the launcher, so installing it is a rename on one volume. The hand-over
// runs the updater's own pre-move checks first (a regular file, an
// executable of this platform, the signature when the build has a key, and
// then the release the signature names: this product, a build newer than
// the running launcher's and than any installed at its path), so a bad
// download is refused while the launcher still runs and can say so.
//
// Failures are values with a one-line message; nothing here throws.
#pragma once

#include "filesystem/encoding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvik::launcher {

using filesystem::native_string_t;

// The launcher's running-instance mark, held from construction until
// release() or destruction. Not copyable; a process holds one.
class launcher_lock {
public:
    launcher_lock();
    // A lock of another name, for tests that must not meet a real launcher.
    explicit launcher_lock(std::string name);
    ~launcher_lock();
    launcher_lock(const launcher_lock&) = delete;
    launcher_lock& operator=(const launcher_lock&) = delete;

    // True when another process (a launcher already running, or an updater
    // at work) holds the mark; this one then holds nothing and the launcher
    // should step aside.
    bool held_elsewhere() const { return held_elsewhere_; }
    // Lets the updater in. Call it right before the launcher exits.
    void release();

private:
    std::string name_;
    std::optional<std::uintptr_t> handle_;
    bool held_elsewhere_ = false;
};

struct download_file {
    native_string_t path;
    std::string message; // why there is none, when path is empty
    explicit operator bool() const { return !path.empty(); }
};

// A new, empty, uniquely named file in the folder of `current_launcher`
// for the download to be written to, so the install is a rename on one
// volume. Its name starts with a dot (hidden on POSIX). On Windows it does
// not get the hidden attribute: the install's move keeps attributes, so the
// launcher itself would end up hidden, and a hidden file cannot be rewritten
// with CREATE_ALWAYS. On POSIX it has the execute bits the updater asks for
// (0755 less the umask: the mode the installed launcher will have).
download_file download_path_for(const native_string_t& current_launcher);

struct handover_result {
    bool started = false;
    std::string message; // what was refused or failed, when not started
    explicit operator bool() const { return started; }
};

// Checks `downloaded_file` as the updater will before it moves anything,
// then starts `updater` detached with the current launcher, the download and
// `launcher_args`, which reach the updater exactly as given (argv on POSIX;
// on Windows quoted for the standard command-line parser). Does not wait for
// the updater: the caller releases its lock and exits. The updater's
// standard input, output and error are the null device, so whoever reads
// the launcher's output through a pipe sees it end when the launcher exits.
// A refused download is left where it is, for the caller to remove.
//
// `current_build` is the running launcher's own build number. When the build
// has an update key, the download's signature must name this product
// (build_info().product_id) and a build newer than both `current_build` and
// the newest the updater has recorded as installed at `current_launcher`
// (release_identity.h, installed_builds.h): the same rule the updater
// applies, so an older signed release, or another product's, is refused
// here. Pass `current_launcher` in the form the updater will be given, as
// the record is kept per path as given.
//
// Refused too, before anything starts: a launcher argument that is one of
// the updater's own simulation switches ("--simulate_COMPLETE_SUCCESS" and
// the four others, exactly). The updater would take it for itself and make
// the update a trial run that changes nothing yet reports success.
handover_result hand_over_to_updater(const native_string_t& updater,
                                     const native_string_t& current_launcher,
                                     std::uint64_t current_build,
                                     const native_string_t& downloaded_file,
                                     const std::vector<native_string_t>& launcher_args);

// The same with the update key given (the base64 line `minisign -G` prints;
// empty: none) instead of the build's own: for tests, which sign with test
// keys.
handover_result hand_over_to_updater(const native_string_t& updater,
                                     const native_string_t& current_launcher,
                                     std::uint64_t current_build,
                                     const native_string_t& downloaded_file,
                                     const std::vector<native_string_t>& launcher_args,
                                     std::string_view update_public_key);

} // namespace tarvik::launcher
