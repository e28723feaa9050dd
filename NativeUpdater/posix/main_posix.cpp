// Entry point of NativeUpdater on POSIX: arguments arrive as bytes (UTF-8).
#include "../NativeUpdater.h"

int main(int argc, char** argv) {
    std::vector<tarvik::updater::native_string_t> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    tarvik::updater::SystemDesktop desktop;
    return tarvik::updater::run(args, desktop);
}
