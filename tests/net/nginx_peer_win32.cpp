// The nginx peer of the Windows build, for its tests under Wine: a program
// under Wine can start Linux programs (given by their Linux path) and
// reaches the same 127.0.0.1, so the peer is the same Debian nginx, and the
// certificates are made by the same openssl tool. Wine hands a Linux
// program's exit status not back, so every step runs as a small shell script
// that writes its status to a file, and the test waits for that file.
#include "nginx_peer.h"

#include "net_test_support.h"
#include "test_socket.h"
#include "test_support.h"
#include "wine_host.h"

// After the queue's headers: <windows.h> defines DELETE, a name of NetMethod.
#include "filesystem/windows/windows_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tarvik::net::test {

using tarvik::test::run_host_shell;
using tarvik::test::shell_quoted;
using tarvik::test::unix_file_exists;
using tarvik::test::unix_path;

std::string find_program(const std::string& name) {
    for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string candidate = folder + name;
        if (unix_file_exists(candidate))
            return candidate;
    }
    return "";
}

std::uint16_t free_port() {
    std::uint16_t port = 0;
    tarvik::test::sock::close_socket(tarvik::test::sock::bind_loopback(false, port));
    return port;
}

TestCertificates make_test_certificates(const std::string& folder) {
    TestCertificates made;
    const std::string openssl = find_program("openssl");
    if (openssl.empty()) {
        ADD_FAILURE() << "the openssl tool is missing (scripts/setup installs it), or this is "
                         "Windows without Wine";
        return made;
    }
    const std::string f = unix_path(folder) + "/";
    tarvik::test::write_file_bytes(folder + "/server.ext", nginx_parts::server_extensions);
    std::string script = "set -e\n";
    for (auto args : nginx_parts::certificate_commands(f, nginx_parts::CaKeys::RSA)) {
        args.insert(args.begin(), openssl);
        script += tarvik::test::shell_command(args) + "\n";
    }
    if (run_host_shell(folder, "certificates", script, patience) != 0) {
        ADD_FAILURE() << "making the certificates failed:\n"
                      << tarvik::test::read_file_bytes(folder + "/certificates.out");
        return made;
    }
    made.made = true;
    // The client reads the CAs; nginx, a Linux program, the server's files.
    made.ca = folder + "/ca.pem";
    made.other_ca = folder + "/other-ca.pem";
    made.server_certificate = f + "server.pem";
    made.server_key = f + "server.key";
    return made;
}

NginxPeer::NginxPeer(const std::string& folder, const std::string& http_block,
                     const std::vector<Listener>& listeners)
    : folder_(folder) {
    const std::string nginx = find_program("nginx");
    if (nginx.empty()) {
        ADD_FAILURE() << "nginx is missing (scripts/setup installs nginx-light), or this is "
                         "Windows without Wine";
        return;
    }
    const std::string f = unix_path(folder) + "/";
    const std::string config = nginx_parts::config(f, http_block);
    tarvik::test::write_file_bytes(folder + "/nginx.conf", config);
    // In the background, and never for longer than ten minutes: no process
    // of this program waits for it, so a test that dies cannot stop it.
    const std::string start = "timeout 600 " +
                              tarvik::test::shell_command(
                                  {nginx, "-p", f, "-c", f + "nginx.conf", "-e", f + "error.log"}) +
                              " >" + shell_quoted(f + "nginx.out") + " 2>&1 </dev/null &";
    if (run_host_shell(folder, "start", start, patience) != 0) {
        ADD_FAILURE() << "cannot start " << nginx << ":\n"
                      << tarvik::test::read_file_bytes(folder + "/start.out");
        return;
    }
    pid_ = 1; // running; the script that stops it reads the real one from nginx.pid
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (const auto& listener : listeners) {
        while (!tarvik::test::sock::connects(listener.address, listener.port)) {
            if (std::chrono::steady_clock::now() > give_up) {
                stop();
                ADD_FAILURE() << "nginx did not start:\n"
                              << tarvik::test::read_file_bytes(folder + "/nginx.out")
                              << tarvik::test::read_file_bytes(folder + "/error.log");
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
    if (pid_ <= 0)
        return;
    // Waits until nginx has gone, so that its folder can be removed after.
    const std::string f = unix_path(folder_) + "/";
    run_host_shell(folder_, "stop",
                   "pid=$(cat " + shell_quoted(f + "nginx.pid") +
                       " 2>/dev/null) || exit 0\n"
                       "kill \"$pid\" 2>/dev/null || exit 0\n"
                       "while kill -0 \"$pid\" 2>/dev/null; do sleep 0.05; done",
                   patience);
    pid_ = -1;
}

} // namespace tarvik::net::test
