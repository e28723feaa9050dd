#include "../test_platform.h"

#include "test_support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace tarvik::updater::test {

native_string_t native_path(const std::filesystem::path& p) {
    return p.string();
}

std::filesystem::path build_tree_path(const std::string& compiled_path) {
    return compiled_path;
}

std::optional<std::vector<native_string_t>> split_command_line(const native_string_t&) {
    return std::nullopt;
}

failure_codes platform_failure_codes() {
    return {ENOENT, EISDIR, EISDIR, 0, 0, EXDEV, EEXIST};
}

std::unique_ptr<file_blocker> open_without_delete_sharing(const std::filesystem::path&) {
    return nullptr;
}

std::string read_file_sharing_all(const std::filesystem::path& p) {
    return tarvik::test::read_file_bytes(p);
}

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

class PosixChild final : public child_process {
public:
    explicit PosixChild(pid_t pid) : pid_(pid) {}
    ~PosixChild() override {
        if (!done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::optional<int> wait(std::chrono::milliseconds limit) override {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                done_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
    void kill_now() override { ::kill(pid_, SIGKILL); }

private:
    pid_t pid_;
    bool done_ = false;
};

} // namespace

std::unique_ptr<file_blocker> hold_launcher_mark(const std::string& name) {
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    const std::string file =
        runtime_dir && *runtime_dir && ::stat(runtime_dir, &st) == 0 && S_ISDIR(st.st_mode)
            ? std::string(runtime_dir) + "/" + name + ".lock"
            : "/tmp/" + name + "-" + std::to_string(::getuid()) + ".lock";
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

std::unique_ptr<child_process> start_child(const std::filesystem::path& program,
                                           const std::vector<native_string_t>& args,
                                           const std::filesystem::path& error_output) {
    std::vector<std::string> strings;
    strings.push_back(program.string());
    strings.insert(strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!error_output.empty())
        posix_spawn_file_actions_addopen(&actions, 2, error_output.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return nullptr;
    return std::make_unique<PosixChild>(pid);
}

std::unique_ptr<file_blocker> take_turn(const std::string&) {
    return nullptr;
}

std::string executable_suffix() {
    return "";
}

int exit_code_of(int code) {
    return code & 0xFF;
}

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

} // namespace tarvik::updater::test
