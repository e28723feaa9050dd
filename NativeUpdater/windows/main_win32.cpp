// Entry point of NativeUpdater.exe: wide arguments (UTF-16), console
// subsystem.
#include "../NativeUpdater.h"

int wmain(int argc, wchar_t** argv) {
    return tarvik::updater::run_program(argc, argv);
}
