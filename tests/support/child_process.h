// Running a helper program of the tests as a real child process.
#pragma once

#include <string>
#include <vector>

namespace tarvik::test {

// UTF-8 path of `file_name` in the folder of the running test executable.
std::string sibling_executable(const std::string& file_name);

// Starts `program` with `args`, waits for it and returns its exit code, or
// -1 when it could not be started or did not exit normally.
int run_child(const std::string& program, const std::vector<std::string>& args);

} // namespace tarvik::test
