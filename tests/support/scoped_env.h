// Setting environment variables from tests: for good, or for the life of a
// scoped_env, which puts the old value back afterwards. Names and values are
// UTF-8.
#pragma once

#include <optional>
#include <string>

namespace tarvik::test {

class scoped_env {
public:
    // Nothing for `value` removes the variable.
    scoped_env(std::string name, std::optional<std::string> value);
    ~scoped_env();
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// The platform's part: set (or, with nothing, remove) one variable, for this
// process and the children it starts afterwards.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);
// The variable's value; nothing when it is not set.
std::optional<std::string> environment_variable(const std::string& name);

} // namespace tarvik::test
