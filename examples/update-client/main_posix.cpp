/*
 * Forwards the arguments after argv[0]; the result becomes the exit code.
 */
#include "update_client_example.h"

int main(int argc, char** argv) {
    return run_update_client({argv + 1, argv + argc});
}
