#include "log_demo.h"

#include "filesystem/encoding.h"

#include <cstdio>

// Wide entry point: the file name may hold any character.
int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: log-demo FILE\n", stderr);
        return 2;
    }
    return run_log_demo(tarvik::filesystem::wide_to_utf8_unchecked(argv[1]));
}
