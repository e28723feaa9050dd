/*
 * Passes the arguments after the program name to launcher_main and returns its result as the exit
 * code.
 */
#include <string>
#include <vector>

int launcher_main(const std::vector<std::string>& args);

int main(int argc, char** argv) {
    return launcher_main(std::vector<std::string>(argv + 1, argv + argc));
}
