/*
 * Passes the program name and remaining arguments to the launcher demo.
 */
#include "launcher_demo.h"

int main(int argc, char** argv) {
    return run_launcher_demo(argv[0], {argv + 1, argv + argc});
}
