/*
 * Starts the test launcher on Windows: splits the process's command line, leaves out the program
 * name, converts the rest to UTF-8 and returns launcher_main's result as exit code.
 */
#include "filesystem/encoding.h"
#include "filesystem/windows/windows_support.h"

#include <shellapi.h>
#include <string>
#include <vector>

int launcher_main(const std::vector<std::string>& args);

int wmain(int, wchar_t**) {
    // The launcher's own parser, not the C runtime's.
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(tarvik::filesystem::wide_to_utf8_unchecked(argv[i]));
    LocalFree(argv);
    return launcher_main(args);
}
