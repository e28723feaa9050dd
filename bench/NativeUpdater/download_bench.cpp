// download_bench URL FILE SIZE BLAKE2B: one release file downloaded as the
// update client downloads it (download_release_file on a fresh NetQueue),
// to FILE, which is removed first so that nothing is resumed. Prints
// "seconds peak_kb" (wall time of the download alone, and the process's
// peak resident set), or the failure on standard error with exit code 1.
// download_vs_curl.sh times it against `curl -o` of the same file.
#include "release_download.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

bool parse_digest(const std::string& text, tarvik::launcher::blake2b_digest& digest) {
    if (text.size() != digest.size() * 2)
        return false;
    const auto nibble = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        digest[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    tarvik::launcher::release_transfer transfer;
    if (argc != 5 || !parse_digest(argv[4], transfer.blake2b)) {
        std::fprintf(stderr, "usage: download_bench URL FILE SIZE BLAKE2B-512-HEX\n");
        return 2;
    }
    transfer.url = argv[1];
    transfer.file = argv[2];
    transfer.size = std::strtoull(argv[3], nullptr, 10);
    ::unlink(argv[2]);
    tarvik::net::NetQueue queue;
    const auto start = std::chrono::steady_clock::now();
    const tarvik::launcher::transfer_result result =
        tarvik::launcher::download_release_file(queue, transfer);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!result.ok) {
        std::fprintf(stderr, "%s\n", result.message.c_str());
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%.4f %ld\n", took.count(), usage.ru_maxrss);
    return 0;
}
