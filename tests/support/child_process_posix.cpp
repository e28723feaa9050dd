/*
 * Finds programs beside the test executable through /proc, and runs a program to its end with this
 * process's environment.
 */
#include "child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace tarvik::test {

std::string sibling_executable(const std::string& file_name) {
    char buffer[PATH_MAX];
    const ssize_t size = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (size <= 0)
        return file_name;
    // readlink() writes no terminating zero, so the length comes from its result.
    std::string self(buffer, static_cast<std::size_t>(size));
    // Keeps the slash: "/t/run" with "peer" gives "/t/peer".
    return self.substr(0, self.find_last_of('/') + 1) + file_name;
}

int run_child(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    storage.push_back(program);
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : storage)
        argv.push_back(arg.data());
    // The pointers are taken only once storage is complete, as growing it could move the strings.
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace tarvik::test
