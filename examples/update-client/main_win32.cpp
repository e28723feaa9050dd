#include "update_client_example.h"

// Wide entry point: paths and arguments may hold any character.
int wmain(int argc, wchar_t** argv) {
    return run_update_client({argv + 1, argv + argc});
}
