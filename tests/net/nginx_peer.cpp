// The nginx peer's access log, the same on every platform.
#include "nginx_peer.h"

#include "net_test_support.h"
#include "test_support.h"

#include <chrono>
#include <sstream>
#include <thread>

namespace tarvik::net::test {

std::string NginxPeer::access_log(std::size_t from) const {
    const std::string log = tarvik::test::read_file_bytes(folder_ + "/access.log");
    return from < log.size() ? log.substr(from) : "";
}

bool NginxPeer::wait_for_log(const std::string& part, std::size_t from) const {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (count_log(part, from) == 0) {
        if (std::chrono::steady_clock::now() > give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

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
