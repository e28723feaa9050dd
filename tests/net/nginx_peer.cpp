// The parts of the nginx peer that are the same on every platform: its
// configuration, the certificate commands and the reading of its access log.
#include "nginx_peer.h"

#include "net_test_support.h"
#include "test_support.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace tarvik::net::test {

namespace nginx_parts {

// The folder f is put directly in front of each file name, so it has to end with a separator. All
// paths that nginx writes to lie under it, which keeps parallel peers and the system's own nginx
// folders apart. The server runs in the foreground as a single process, so whoever starts it holds
// the process that serves. The brackets in the log format make an absent header visible, and
// http_block must bring the server blocks.
std::string config(const std::string& f, const std::string& http_block) {
    return "daemon off;\n"
           "master_process off;\n"
           "worker_processes 1;\n"
           "pid " +
           f + "nginx.pid;\n" + "error_log " + f +
           "error.log warn;\n"
           "events { worker_connections 256; }\n"
           "http {\n"
           "    client_body_temp_path " +
           f + "body;\n    proxy_temp_path " + f + "proxy;\n    fastcgi_temp_path " + f +
           "fastcgi;\n    uwsgi_temp_path " + f + "uwsgi;\n    scgi_temp_path " + f + "scgi;\n" +
           "    log_format seen '$server_addr:$server_port $request_method $uri "
           "secret=[$http_x_secret] cookie=[$http_cookie] "
           "length=[$content_length]';\n"
           "    access_log " +
           f + "access.log seen;\n" + http_block + "\n}\n";
}

const char* const server_extensions = "basicConstraints=CA:FALSE\n"
                                      "extendedKeyUsage=serverAuth\n"
                                      "subjectAltName=DNS:localhost,IP:127.0.0.1\n";

// Returns the openssl argument lists in the order they have to run: the last one signs the request
// of the third with the CA made by the first. It also reads server.ext, which must exist by then.
// The chosen key type applies to both CAs, while the server's key is an EC key in either case.
std::vector<std::vector<std::string>> certificate_commands(const std::string& f, CaKeys ca_keys) {
    const std::vector<std::string> ec_key = {"-newkey", "ec", "-pkeyopt",
                                             "ec_paramgen_curve:prime256v1", "-nodes"};
    const std::vector<std::string> rsa_key = {"-newkey", "rsa:2048", "-nodes"};
    const std::vector<std::string>& ca_key = ca_keys == CaKeys::RSA ? rsa_key : ec_key;
    const auto ca = [&](const std::string& name, const std::string& subject) {
        std::vector<std::string> args = {"req", "-x509", "-days", "2", "-subj", subject};
        args.insert(args.end(), ca_key.begin(), ca_key.end());
        args.insert(args.end(), {"-keyout", f + name + ".key", "-out", f + name + ".pem", "-addext",
                                 "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"});
        return args;
    };
    std::vector<std::string> request = {"req", "-subj", "/CN=localhost"};
    request.insert(request.end(), ec_key.begin(), ec_key.end());
    request.insert(request.end(), {"-keyout", f + "server.key", "-out", f + "server.csr"});
    return {ca("ca", "/CN=Tarvik test CA"),
            ca("other-ca", "/CN=Tarvik unrelated CA"),
            request,
            {"x509", "-req", "-days", "2", "-in", f + "server.csr", "-CA", f + "ca.pem", "-CAkey",
             f + "ca.key", "-CAcreateserial", "-out", f + "server.pem", "-extfile",
             f + "server.ext"}};
}

} // namespace nginx_parts

std::string NginxPeer::access_log(std::size_t from) const {
    const std::string log = tarvik::test::read_file_bytes(folder_ + "/access.log");
    // An offset at or past the end gives an empty string; substr would throw for one past the end.
    return from < log.size() ? log.substr(from) : "";
}

// Reads the log again every 2 ms, because nginx writes a line after the request has finished,
// possibly later than the client returns. The log is looked at before the clock, so a line that is
// already there is found at once.
bool NginxPeer::wait_for_log(const std::string& part, std::size_t from) const {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (count_log(part, from) == 0) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Counts lines and not occurrences: a line that holds the part twice adds 1. An offset in the
// middle of a line makes its remainder count as a line.
std::size_t NginxPeer::count_log(const std::string& part, std::size_t from) const {
    std::stringstream lines(access_log(from));
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        if (line.find(part) != std::string::npos)
            ++count;
    }
    return count;
}

} // namespace tarvik::net::test
