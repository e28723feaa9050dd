/*
 * Does the environment and FIFO work with POSIX calls, and answers no to Wine, which runs Windows
 * programs.
 */
#include "scoped_env.h"
#include "test_support.h"

#include <cstdlib>
#include <sys/stat.h>

namespace tarvik::test {

bool running_under_wine() {
    return false;
}

bool make_fifo(const std::filesystem::path& p) {
    return ::mkfifo(p.c_str(), 0600) == 0;
}

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

std::optional<std::string> environment_variable(const std::string& name) {
    // Copied at once, because a later setenv or unsetenv may invalidate the pointer getenv
    // returns.
    if (const char* value = std::getenv(name.c_str()))
        return std::string(value);
    return std::nullopt;
}

} // namespace tarvik::test
