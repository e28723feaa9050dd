// The launcher's half on POSIX: the download file and a detached updater.
#include "../launcher_handover_os.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace tarvik::launcher::os {

namespace {

std::string error_text(int code) {
    return std::strerror(code) + std::string(" (") + std::to_string(code) + ")";
}

// The spawn's attributes and file actions, released on every path.
class spawn_setup {
public:
    spawn_setup() {
        ok_ = posix_spawnattr_init(&attr_) == 0;
        if (ok_ && posix_spawn_file_actions_init(&actions_) != 0) {
            posix_spawnattr_destroy(&attr_);
            ok_ = false;
        }
    }
    ~spawn_setup() {
        if (ok_) {
            posix_spawn_file_actions_destroy(&actions_);
            posix_spawnattr_destroy(&attr_);
        }
    }
    spawn_setup(const spawn_setup&) = delete;
    spawn_setup& operator=(const spawn_setup&) = delete;

    bool ok() const { return ok_; }
    posix_spawnattr_t* attr() { return &attr_; }
    posix_spawn_file_actions_t* actions() { return &actions_; }

private:
    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

} // namespace

native_string_t folder_of(const native_string_t& file) {
    const auto slash = file.find_last_of('/');
    return slash == native_string_t::npos ? native_string_t() : file.substr(0, slash + 1);
}

native_string_t name_of(const native_string_t& file) {
    const auto slash = file.find_last_of('/');
    return slash == native_string_t::npos ? file : file.substr(slash + 1);
}

bool create_download_file(const native_string_t& file, std::string& message) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    if (fd < 0) {
        message = "Could not create the download file " + file + ": " + error_text(errno);
        return false;
    }
    ::close(fd);
    return true;
}

bool start_detached(const native_string_t& program, const std::vector<native_string_t>& args,
                    std::string& message) {
    spawn_setup setup;
    if (!setup.ok()) {
        message = "Could not prepare to start " + program + ".";
        return false;
    }
    // A session of its own, so the launcher's terminal or process group
    // going away does not take the updater with it; and the default signal
    // dispositions, so an ignored SIGTERM of the launcher does not become
    // the updater's.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(setup.attr(), &none);
    posix_spawnattr_setsigdefault(setup.attr(), &all);
    posix_spawnattr_setflags(setup.attr(),
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Standard input, output and error on the null device: a wrapper that
    // reads the launcher's output through a pipe sees its end when the
    // launcher exits, not when the updater does (up to half a minute later
    // in a failed update).
    if (posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(setup.actions(), 1, 2) != 0) {
        message = "Could not prepare to start " + program + ".";
        return false;
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Nothing the launcher has open beyond the standard streams goes along:
    // a descriptor of its lock kept open in the updater would hold the very
    // lock the updater waits for.
    posix_spawn_file_actions_addclosefrom_np(setup.actions(), 3);
#endif

    std::vector<std::string> strings;
    strings.reserve(args.size() + 1);
    strings.push_back(program);
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(strings.size() + 1);
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    if (rc != 0) {
        message = "Could not start the updater " + program + ": " + error_text(rc);
        return false;
    }
    return true;
}

} // namespace tarvik::launcher::os
