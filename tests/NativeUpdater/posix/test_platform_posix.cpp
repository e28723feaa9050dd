#include "../test_platform.h"

#include "launcher_lock_path.h"
#include "test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarvik::updater::test {

native_string_t native_path(const std::filesystem::path& p) {
    return p.string();
}

std::string host_file_path(const std::filesystem::path& p) {
    return p.string();
}

std::filesystem::path build_tree_path(const std::string& compiled_path) {
    return compiled_path;
}

std::optional<std::vector<native_string_t>> split_command_line(const native_string_t&) {
    return std::nullopt;
}

// EISDIR is what rename gives for a file moved onto a directory, EXDEV for a move across file
// systems. The order of the values has to follow the fields of failure_codes.
failure_codes platform_failure_codes() {
    return {ENOENT, EISDIR, EISDIR, 0, 0, EXDEV, EEXIST};
}

std::unique_ptr<file_blocker> open_without_delete_sharing(const std::filesystem::path&) {
    return nullptr;
}

std::string read_file_sharing_all(const std::filesystem::path& p) {
    return tarvik::test::read_file_bytes(p);
}

// Keeps the permission, set-id and sticky bits and drops the file type: mode 0100644 gives 0644.
// The failure value cannot be mistaken for a result, which is at most 07777.
std::uint32_t file_marks(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0)
        return 0xFFFFFFFF;
    return st.st_mode & 07777;
}

bool make_read_only(const std::filesystem::path&) {
    return false;
}

namespace {

class FlockMark final : public file_blocker {
public:
    explicit FlockMark(int fd) : fd_(fd) {}
    ~FlockMark() override { ::close(fd_); }

private:
    int fd_;
};

// Owns the child until it is reaped. done_ records that, so the destructor leaves a collected pid
// alone; a child not yet reaped is killed and waited for, which leaves no zombie.
class PosixChild final : public child_process {
public:
    explicit PosixChild(pid_t pid) : pid_(pid) {}
    ~PosixChild() override {
        if (!done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Polls, because waitpid has no time limit. The status is asked for before the deadline is
    // checked, so a limit of zero still notices a child that has ended.
    std::optional<int> wait(std::chrono::milliseconds limit) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                done_ = true;
                // Exit code 3 stays 3; death by SIGTERM, signal 15, becomes 143, the form
                // stop_requests uses.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    void kill_now() override { ::kill(pid_, SIGKILL); }
    bool request_stop(int signal_number) override { return ::kill(pid_, signal_number) == 0; }

private:
    pid_t pid_;
    bool done_ = false;
};

} // namespace

// Null means the file could not be opened or locked. The flock call waits while another descriptor
// holds an exclusive lock; closing the descriptor in FlockMark releases the shared one.
std::unique_ptr<file_blocker> hold_launcher_mark(const std::string& name) {
    // The launcher's side of the rule: the same function the updater uses.
    const std::string file = launcher_lock_file(name);
    // Close-on-exec keeps a started child from inheriting the descriptor and holding the lock
    // after the FlockMark is gone.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // Any flock marks the launcher as running; a shared one is enough.
    if (::flock(fd, LOCK_SH) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FlockMark>(fd);
}

std::vector<stop_request> stop_requests() {
    return {{"SIGTERM", SIGTERM, 128 + SIGTERM},
            {"SIGHUP", SIGHUP, 128 + SIGHUP},
            {"SIGINT", SIGINT, 128 + SIGINT}};
}

namespace {

// Starts `program` with `args` and the file `actions`.
std::unique_ptr<child_process> spawn_child(const std::filesystem::path& program,
                                           const std::vector<native_string_t>& args,
                                           posix_spawn_file_actions_t& actions) {
    std::vector<std::string> strings;
    strings.push_back(program.string());
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    // The signals the tests send take their default action in the child
    // even when whoever started the tests had them ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal_number : {SIGTERM, SIGHUP, SIGINT})
        sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return nullptr;
    return std::make_unique<PosixChild>(pid);
}

class PosixOutputPipe final : public output_pipe {
public:
    explicit PosixOutputPipe(int fd) : fd_(fd) {}
    ~PosixOutputPipe() override { ::close(fd_); }
    bool read_to_end(std::chrono::milliseconds limit, std::string& text) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, 10) > 0) {
                char buffer[4096];
                const ssize_t got = ::read(fd_, buffer, sizeof buffer);
                if (got == 0)
                    return true;
                if (got > 0)
                    text.append(buffer, static_cast<std::size_t>(got));
                else if (errno != EINTR && errno != EAGAIN)
                    return false;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
        }
    }

private:
    int fd_;
};

} // namespace

std::unique_ptr<child_process> start_child(const std::filesystem::path& program,
                                           const std::vector<native_string_t>& args,
                                           const std::filesystem::path& error_output, bool) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!error_output.empty())
        posix_spawn_file_actions_addopen(&actions, 2, error_output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto child = spawn_child(program, args, actions);
    posix_spawn_file_actions_destroy(&actions);
    return child;
}

std::unique_ptr<child_process> start_child_into_pipe(const std::filesystem::path& program,
                                                     const std::vector<native_string_t>& args,
                                                     std::unique_ptr<output_pipe>& output) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    auto child = spawn_child(program, args, actions);
    posix_spawn_file_actions_destroy(&actions);
    // Only the child holds the writing end from here on.
    ::close(ends[1]);
    output = std::make_unique<PosixOutputPipe>(ends[0]);
    return child;
}

void end_processes_of(const std::filesystem::path&) {}

std::unique_ptr<file_blocker> take_turn(const std::string&) {
    return nullptr;
}

std::string executable_suffix() {
    return "";
}

// A parent sees the low eight bits of an exit code: -1 arrives as 255.
int exit_code_of(int code) {
    return code & 0xFF;
}

// A path that cannot be read counts as the same file system, which makes other_file_system_base
// refuse it.
bool on_same_file_system(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {};
    struct stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0)
        return true;
    return sa.st_dev == sb.st_dev;
}

std::filesystem::path other_file_system_base(const std::filesystem::path& work,
                                             std::string& why_not) {
    const std::filesystem::path shm = "/dev/shm";
    std::error_code ec;
    if (!std::filesystem::is_directory(shm, ec) || on_same_file_system(shm, work)) {
        why_not = "needs /dev/shm on another file system than " + work.string();
        return {};
    }
    return shm;
}

bool lock_is_a_file() {
    return true;
}

std::string user_id() {
    return std::to_string(::getuid());
}

bool give_to_another_user(const std::filesystem::path& p) {
    return ::geteuid() == 0 && ::chown(p.c_str(), 65534, 65534) == 0;
}

bool permissions_are_bypassed() {
    return ::geteuid() == 0;
}

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool make_fifo(const std::filesystem::path& p) {
    return ::mkfifo(p.c_str(), 0700) == 0;
}

namespace {

// Closing ends the listening, but the socket's file stays at its path until it is removed.
class SocketHolder final : public file_blocker {
public:
    explicit SocketHolder(int fd) : fd_(fd) {}
    ~SocketHolder() override { ::close(fd_); }

private:
    int fd_;
};

} // namespace

std::unique_ptr<file_blocker> make_socket(const std::filesystem::path& p) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = p.string();
    // Leaves room for the final zero: with a 108-byte sun_path the longest name is 107 bytes.
    if (name.size() >= sizeof address.sun_path)
        return nullptr;
    // copy adds no final zero; the zeroed address provides it.
    name.copy(address.sun_path, name.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 1) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<SocketHolder>(fd);
}

std::string make_symbolic_link(const std::filesystem::path& target,
                               const std::filesystem::path& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0)
        return std::string("symlink failed: ") + std::strerror(errno);
    return "";
}

// lstat looks at the link and not its target, so a dangling link counts too.
bool is_link_itself(const std::filesystem::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool message_boxes_return_at_once() {
    return true;
}

} // namespace tarvik::updater::test
