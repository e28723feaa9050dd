#include "report_demo.h"

#include "filesystem/encoding.h"

// Wide entry point, as every program of the Windows build has.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(tarvik::filesystem::wide_to_utf8_unchecked(argv[i]));
    return report_demo_main(args);
}
