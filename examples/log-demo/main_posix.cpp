/*
 * Passes its one argument to the demo unconverted; any other count exits with 2.
 */
#include "log_demo.h"

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: log-demo FILE\n", stderr);
        return 2;
    }
    return run_log_demo(argv[1]);
}
