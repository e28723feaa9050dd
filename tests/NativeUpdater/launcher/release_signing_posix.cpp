// minisign run directly, its output kept in a file beside the signed one for
// the error message.
#include "release_signing.h"

#include "test_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

// POSIX leaves it to the program to declare environ; posix_spawn needs it to hand minisign this
// process's own environment.
extern char** environ;

namespace tarvik::launcher::test {

namespace {

namespace fs = std::filesystem;

// Tries the folders of PATH in order, then three fixed ones, and returns the first executable
// match, or "" when there is none.
std::string find_minisign() {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    folders += ":/usr/bin:/usr/local/bin:/bin";
    std::size_t at = 0;
    while (at <= folders.size()) {
        // With no colon left find() gives npos, which min() cuts to the length, so the last folder
        // is still read; `at` then becomes size + 1 and ends the loop.
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string folder = folders.substr(at, end - at);
        at = end + 1;
        // With PATH unset the list starts with a colon; that empty entry is passed over.
        if (folder.empty())
            continue;
        const std::string candidate = folder + "/minisign";
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Runs `program` with `args`, stdin from /dev/null and both outputs into
// `output`; its exit status, or -1 when it could not run to its end.
int run(const std::string& program, std::vector<std::string> args, const std::string& output) {
    // argv points into the strings of `args`, so `args` must not change once the pointers are
    // taken.
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    // The child carries these out in order: stdout must be opened before stderr is made a copy of
    // it.
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number and leaves the pid unusable, so there is nothing to
    // wait for.
    if (spawned != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait while the child still runs; only other errors give up.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child killed by a signal has no exit status and counts as -1, like one that never started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

bool minisign_available() {
    return !find_minisign().empty();
}

bool sign_file(const fs::path& file, const std::string& trusted_comment, std::string& error,
               const fs::path& key_file) {
    const std::string minisign = find_minisign();
    if (minisign.empty()) {
        error = "minisign is not installed (Debian: apt-get install minisign)";
        return false;
    }
    const std::string signature = file.string() + ".minisig";
    const std::string output = file.string() + ".minisign-output";
    const int status = run(minisign,
                           {"-S", "-s", key_file.string(), "-m", file.string(), "-x", signature,
                            "-t", trusted_comment},
                           output);
    // Read before the file is removed, as the message below quotes it.
    const std::string said = tarvik::test::read_file_bytes(output);
    std::error_code ignored;
    fs::remove(output, ignored);
    if (status != 0) {
        error =
            "minisign -S " + file.string() + " ended with " + std::to_string(status) + ": " + said;
        return false;
    }
    // An exit status of 0 alone is not enough: the signature must be there as a regular file.
    if (!fs::is_regular_file(signature, ignored)) {
        error = "minisign wrote no " + signature;
        return false;
    }
    return true;
}

} // namespace tarvik::launcher::test
