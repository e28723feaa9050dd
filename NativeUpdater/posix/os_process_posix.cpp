// Processes, time and the desktop on POSIX (os.h).
//
// Nothing goes through a shell: every program gets its arguments as an argv
// vector, so no text of a path, an argument or a message can turn into a
// command.
#include "../os.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace tarvik::updater::os {

namespace {

std::vector<char*> make_argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    return argv;
}

// Starts `args[0]` (searched in PATH when `search` is set); -1 when it
// could not be started, with the reason in `error`. glibc's posix_spawn
// reports the child's failure to exec as well (it waits for the exec).
pid_t spawn(std::vector<std::string> args, bool search, bool detached, int& error) {
    posix_spawnattr_t attr;
    error = posix_spawnattr_init(&attr);
    if (error != 0)
        return -1;
#ifdef POSIX_SPAWN_SETSID
    // The browser outlives us in a session of its own.
    if (detached)
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
#else
    (void)detached;
#endif
    std::vector<char*> argv = make_argv(args);
    pid_t pid = -1;
    const int rc = search ? posix_spawnp(&pid, argv[0], nullptr, &attr, argv.data(), environ)
                          : posix_spawn(&pid, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    error = rc;
    return rc == 0 ? pid : -1;
}

pid_t spawn(std::vector<std::string> args, bool search, bool detached) {
    int ignored = 0;
    return spawn(std::move(args), search, detached, ignored);
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool has_display() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

// Runs a dialog program and waits until it is dismissed. zenity and kdialog
// exit 0 for OK and 1 for a closed window; anything else means no dialog.
bool run_dialog(std::vector<std::string> args) {
    const pid_t pid = spawn(std::move(args), true, false);
    if (pid < 0)
        return false;
    const int code = wait_for(pid);
    return code == 0 || code == 1;
}

#ifdef __APPLE__
constexpr const char* default_opener = "open";
#else
constexpr const char* default_opener = "xdg-open";
#endif

} // namespace

bool start_program(const native_string_t& program, const std::vector<native_string_t>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    // The child is not waited for.
    int error = 0;
    if (spawn(std::move(argv), false, false, error) < 0) {
        errno = error;
        return false;
    }
    return true;
}

void open_url(const std::string& url) {
    // $BROWSER is the user's own choice of program, taken as one program
    // name: never handed to a shell.
    const char* browser = std::getenv("BROWSER");
    if (browser && *browser && spawn({browser, url}, true, true) >= 0)
        return;
    spawn({default_opener, url}, true, true);
}

void show_message_box(const native_string_t& text, const native_string_t& title) {
    if (has_display()) {
        if (run_dialog({"zenity", "--info", "--no-markup", "--title=" + title, "--text=" + text}))
            return;
        if (run_dialog({"kdialog", "--title", title, "--msgbox", text}))
            return;
    }
    // With no dialog program the message goes to standard error. Through
    // stdio, not std::cerr: iostreams would link the C++ runtime's locales
    // into the program for this one line.
    std::fwrite(title.data(), 1, title.size(), stderr);
    std::fputs(":\n", stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

void sleep_for(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

bool local_time(std::time_t when, std::tm& out) {
    return ::localtime_r(&when, &out) != nullptr;
}

} // namespace tarvik::updater::os
