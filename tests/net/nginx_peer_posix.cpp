/*
 * Runs Debian's nginx and the openssl tool as child processes of the test program. The constructor
 * writes nginx.conf, spawns nginx and polls its listeners until they accept; the destructor ends
 * and reaps it through stop(). pid_ carries the state between them: positive while there is a
 * child to stop, -1 otherwise. Certificates that the configuration names must exist before the
 * peer is constructed, because nginx loads them as it starts.
 */
#include "nginx_peer.h"

#include "child_process.h"
#include "net_test_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <thread>

extern char** environ;

namespace tarvik::net::test {

namespace {

bool accepts(const std::string& address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &peer.sin_addr);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    ::close(fd);
    return connected;
}

// run_child() gives 0 only for a normal exit with status 0, so a tool that cannot start, dies from
// a signal or reports an error ends in the same test failure.
bool run_openssl(const std::string& openssl, const std::vector<std::string>& args) {
    if (tarvik::test::run_child(openssl, args) == 0)
        return true;
    std::string line = openssl;
    for (const auto& arg : args)
        line += " " + arg;
    ADD_FAILURE() << "failed: " << line;
    return false;
}

} // namespace

std::string find_program(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The system folders come last, so a match on PATH wins. With PATH unset the string begins
    // with a colon, and the loop skips the empty first entry.
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream folders(path);
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (folder.empty())
            continue;
        const std::string candidate = folder + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

// Binding to port 0 lets the kernel choose, and getsockname() reads the choice back. The socket is
// closed again, so the port is not reserved for the caller; 0 means failure.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    std::uint16_t port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

TestCertificates make_test_certificates(const std::string& folder) {
    TestCertificates made;
    const std::string openssl = find_program("openssl");
    if (openssl.empty()) {
        ADD_FAILURE() << "the openssl tool is missing (scripts/setup installs it)";
        return made;
    }
    const std::string f = folder + "/";
    tarvik::test::write_file_bytes(f + "server.ext", nginx_parts::server_extensions);
    // The first failed command ends the run, with made still false and the paths empty.
    for (const auto& args : nginx_parts::certificate_commands(f, nginx_parts::CaKeys::EC)) {
        if (!run_openssl(openssl, args))
            return made;
    }
    made.made = true;
    made.ca = f + "ca.pem";
    made.other_ca = f + "other-ca.pem";
    made.server_certificate = f + "server.pem";
    made.server_key = f + "server.key";
    return made;
}

NginxPeer::NginxPeer(const std::string& folder, const std::string& http_block,
                     const std::vector<Listener>& listeners)
    : folder_(folder) {
    const std::string nginx = find_program("nginx");
    if (nginx.empty()) {
        ADD_FAILURE() << "nginx is missing (scripts/setup installs nginx-light)";
        return;
    }
    const std::string f = folder + "/";
    std::string config = nginx_parts::config(f, http_block);
    // Run as root (a CI container), nginx would hand its work to "nobody",
    // who cannot read the test's folder.
    if (::geteuid() == 0)
        config = "user root;\n" + config;
    tarvik::test::write_file_bytes(f + "nginx.conf", config);

    // argv holds pointers into these strings, so the vector must stay unchanged until
    // posix_spawn() has returned.
    std::vector<std::string> storage = {nginx, "-p",           folder, "-c", f + "nginx.conf",
                                        "-e",  f + "error.log"};
    std::vector<char*> argv;
    for (auto& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = f + "nginx.out";
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Has to follow the open: descriptor 2 becomes a copy of 1, which by then is nginx.out.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, nginx.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() returns the error number itself, so strerror() gets that result and not errno.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << nginx << ": " << std::strerror(spawned);
        return;
    }
    pid_ = pid;
    // One deadline for all listeners together, not one for each.
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (const auto& listener : listeners) {
        while (!accepts(listener.address, listener.port)) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_ ||
                std::chrono::steady_clock::now() > give_up) {
                // 0 means the deadline passed with nginx still alive, so it is killed and reaped.
                // If the check above already reaped it, this call returns -1 and no signal goes to
                // a pid that is no longer ours.
                if (::waitpid(pid_, &status, WNOHANG) == 0) {
                    ::kill(pid_, SIGKILL);
                    ::waitpid(pid_, &status, 0);
                }
                pid_ = -1;
                ADD_FAILURE() << "nginx did not start:\n"
                              << tarvik::test::read_file_bytes(f + "nginx.out")
                              << tarvik::test::read_file_bytes(f + "error.log");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

NginxPeer::~NginxPeer() {
    stop();
}

void NginxPeer::stop() {
    // Reached with -1 after a failed start; kill() would take -1 as every process the user may
    // signal.
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Reaps the child, so nginx has gone by the time the destructor returns.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

} // namespace tarvik::net::test
