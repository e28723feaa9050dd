// The signature check as a command, with minisign's switches, so the two can
// be timed side by side on the same file (compare.sh):
//
//   minisign_verify -P <public key line> -m <file> [-x <signature file>]
//
// Prints the verification's message; exit code 0 only when it verified.
#include "minisign/minisign.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string key_line;
    std::string file;
    std::string sig;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "-P") == 0) {
            key_line = argv[i + 1];
        } else if (std::strcmp(argv[i], "-m") == 0) {
            file = argv[i + 1];
        } else if (std::strcmp(argv[i], "-x") == 0) {
            sig = argv[i + 1];
        }
    }
    if (key_line.empty() || file.empty()) {
        std::fprintf(stderr, "usage: minisign_verify -P <public key> -m <file> [-x <sig>]\n");
        return 2;
    }
    std::string error;
    const auto key = tarvik::minisign::parse_public_key(key_line, error);
    if (!key) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const auto result =
        tarvik::minisign::verify_file(*key, file, sig.empty() ? file + ".minisig" : sig);
    std::printf("%s\n", result.message.c_str());
    return result.status == tarvik::minisign::verify_status::VERIFIED ? 0 : 1;
}
