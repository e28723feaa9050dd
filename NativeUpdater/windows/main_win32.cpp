// Entry point of NativeUpdater.exe: wide arguments (UTF-16), console
// subsystem.
#include "../NativeUpdater.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<tarvik::updater::native_string_t> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    tarvik::updater::SystemDesktop desktop;
    return tarvik::updater::run(args, desktop);
}
