#include "launcher_demo.h"

// Wide entry point: paths and arguments may hold any character.
int wmain(int argc, wchar_t** argv) {
    return run_launcher_demo(argv[0], {argv + 1, argv + argc});
}
