/*
 * Passes the arguments, turned into UTF-8 and without the program name, to log_probe_main.
 */
#include "log_probe.h"

#include "filesystem/encoding.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(tarvik::filesystem::wide_to_utf8(argv[i]));
    return log_probe_main(args);
}
