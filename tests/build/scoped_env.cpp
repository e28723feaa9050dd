/*
 * Remembers a variable's old value before changing it and writes that back on destruction,
 * removing the variable if it was unset.
 */
#include "scoped_env.h"

#include <cstdlib>
#include <utility>

namespace tarvik::test {

scoped_env::scoped_env(std::string name, std::optional<std::string> value)
    : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str()))
        previous_ = old;
    set_environment_variable(name_, value);
}

scoped_env::~scoped_env() {
    set_environment_variable(name_, previous_);
}

} // namespace tarvik::test
