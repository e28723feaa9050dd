// Sets or removes an environment variable for the life of the object and
// puts the old value back afterwards.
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

// The platform's part: set (or, with nothing, remove) one variable.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value);

} // namespace tarvik::test
