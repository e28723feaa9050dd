/*
 * Changes environment variables through setenv and unsetenv, and restores the earlier state when a
 * scoped_env is destroyed.
 */
#include "scoped_env.h"

#include <cstdlib>

namespace tarvik::test {

void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    // The 1 overwrites an existing value.
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

scoped_env::scoped_env(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
    // Copied before the change, since setenv may invalidate getenv's pointer.
    if (const char* old = std::getenv(name_.c_str()))
        previous_ = old;
    set_environment_variable(name_, value);
}

scoped_env::~scoped_env() {
    set_environment_variable(name_, previous_);
}

} // namespace tarvik::test
