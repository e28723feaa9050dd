// Entry point of NativeUpdater on POSIX: arguments arrive as bytes (UTF-8).
#include "../NativeUpdater.h"

int main(int argc, char** argv) {
    return tarvik::updater::run_program(argc, argv);
}
