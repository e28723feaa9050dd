/*
 * Saves a variable's current value, overrides it, and restores or removes it on destruction.
 */
#include "scoped_env.h"

#include <utility>

namespace tarvik::test {

scoped_env::scoped_env(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), previous_(environment_variable(name_)) {
    set_environment_variable(name_, value);
}

scoped_env::~scoped_env() {
    set_environment_variable(name_, previous_);
}

} // namespace tarvik::test
