// Debian's nginx as a real peer for the tests of redirects and TLS, and the
// certificates it serves, made on the spot with the openssl tool.
//
// nginx runs as the current user in the foreground (no daemon, no master
// process), with its configuration, pid file, logs and temporary folders all
// in a folder of the test's own; the object stops it by its process id.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::net::test {

// Path of an executable found on PATH or in /usr/sbin and /sbin, where
// Debian puts nginx; "" when there is none.
std::string find_program(const std::string& name);

// A TCP port that was free on 127.0.0.1 at the time of the call.
std::uint16_t free_port();

// PEM files in `folder`: a CA, a server certificate it signs for localhost
// and 127.0.0.1 (and no other name) with its key, and a second CA that has
// signed nothing. made is false (and the test has failed) when the tool is
// missing or refused. ca and other_ca are paths for the client (this
// program); server_certificate and server_key are paths for nginx (under
// Wine: Linux paths).
struct TestCertificates {
    bool made = false;
    std::string ca;
    std::string other_ca;
    std::string server_certificate;
    std::string server_key;
};
TestCertificates make_test_certificates(const std::string& folder);

// What the peer writes and runs on every platform. `f` is the peer's folder
// as nginx and the openssl tool see it, ending in "/".
namespace nginx_parts {
// The whole nginx.conf around `http_block`: foreground, one worker, every
// file in `f`, the access log in the form NginxPeer::access_log() reads.
std::string config(const std::string& f, const std::string& http_block);
// The openssl commands, in order and without the program's name, that make
// TestCertificates in `f`; the server's extensions file goes first to
// f + "server.ext" with server_extensions as its text. The server's key is
// always an EC one. Wine's certificate-chain check refuses some valid ECDSA
// signatures (one certificate set in eighty failed there with "signature not
// valid", the same set every time), so CAs for Wine sign with RSA; elsewhere
// they keep EC keys, made in a moment instead of up to a second.
enum class CaKeys { EC, RSA };
std::vector<std::vector<std::string>> certificate_commands(const std::string& f, CaKeys ca_keys);
extern const char* const server_extensions;
} // namespace nginx_parts

class NginxPeer {
public:
    struct Listener {
        std::string address; // "127.0.0.1"
        std::uint16_t port;
    };

    // Starts nginx with `http_block` as the body of its http { } block and
    // waits until every listener accepts connections. Each request is logged
    // to access_log() as one line:
    //   ADDRESS:PORT METHOD URI secret=[X-Secret] cookie=[Cookie] length=[Content-Length]
    // On failure the test fails (ADD_FAILURE) and running() is false.
    NginxPeer(const std::string& folder, const std::string& http_block,
              const std::vector<Listener>& listeners);
    ~NginxPeer();
    NginxPeer(const NginxPeer&) = delete;
    NginxPeer& operator=(const NginxPeer&) = delete;

    bool running() const { return pid_ > 0; }
    // The access log from byte `from` on (a size it had earlier, so that a
    // test sees only its own requests).
    std::string access_log(std::size_t from = 0) const;
    // Waits until the access log holds a line containing `part`; false when
    // it does not within the tests' patience (a safety net, not a timing).
    bool wait_for_log(const std::string& part, std::size_t from = 0) const;
    // Lines of the access log from byte `from` on containing `part`.
    std::size_t count_log(const std::string& part, std::size_t from = 0) const;

private:
    void stop();
    std::string folder_;
    int pid_ = -1;
};

} // namespace tarvik::net::test
