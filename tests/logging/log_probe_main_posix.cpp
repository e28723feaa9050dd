/*
 * Passes the arguments, without the program name, on to log_probe_main.
 */
#include "log_probe.h"

int main(int argc, char** argv) {
    return log_probe_main(std::vector<std::string>(argv + 1, argv + argc));
}
