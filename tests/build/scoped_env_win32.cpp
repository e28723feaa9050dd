#include "scoped_env.h"

#include <cstdlib>

namespace tarvik::test {

// _putenv_s keeps the C runtime's copy (what getenv reads) in step; an empty
// value removes the variable, so an empty value cannot be set here.
void set_environment_variable(const std::string& name, const std::optional<std::string>& value) {
    _putenv_s(name.c_str(), value ? value->c_str() : "");
}

} // namespace tarvik::test
