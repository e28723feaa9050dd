// Developer tool: prints a log file with its protected values opened.
//
//   seal_open KEY_FILE [CONTEXT] < updateLog.txt
//
// KEY_FILE holds the recipient secret key as 64 hex digits (the development
// key pair's secret key is in the shared test vectors). The key is read from
// a file, not the command line, so it does not show in process listings.
// CONTEXT defaults to the build's log-data context. Every "[DATA]<hex>" value
// that opens is replaced by "[OPENED]" and its clear text; values that do not
// open are left as they are.
#include "logging/seal/hex.h"
#include "logging/seal/log_data_crypto.h"
#include "seal_opener.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

namespace {

bool read_key(const char* file, std::uint8_t key[32]) {
    std::ifstream in(file);
    std::string hex;
    if (!(in >> hex))
        return false;
    return hex.size() == 64 && logging::seal::hex2bin(key, 32, hex) == 32;
}

std::string open_line(const std::string& line, const std::uint8_t key[32],
                      const std::string& context) {
    constexpr std::string_view prefix = logging::seal::DATA_PREFIX;
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t start = line.find(prefix, pos);
        if (start == std::string::npos)
            break;
        std::size_t end = start + prefix.size();
        while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end])))
            ++end;
        out.append(line, pos, start - pos);
        const auto text = tarvik::test::open_sealed(
            std::string_view(line).substr(start, end - start), key, context);
        if (text)
            out.append("[OPENED]").append(*text);
        else
            out.append(line, start, end - start);
        pos = end;
    }
    out.append(line, pos, std::string::npos);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s KEY_FILE [CONTEXT] < log\n", argv[0]);
        return 2;
    }
    std::uint8_t key[32];
    if (!read_key(argv[1], key)) {
        std::fprintf(stderr, "%s: %s does not hold a 64-digit hex secret key\n", argv[0], argv[1]);
        return 2;
    }
    const std::string context =
        argc == 3 ? argv[2] : logging::seal::process_log_data_crypto().context();
    std::string line;
    while (std::getline(std::cin, line))
        std::cout << open_line(line, key, context) << '\n';
    return 0;
}
