// The DLLs a Windows program names in its import tables, read from the file's
// bytes (so the check runs on any platform, on any build's .exe): the
// ordinary import directory and the delay-load one, in the order the file
// lists them.
#pragma once

#include <string>
#include <vector>

namespace tarvik::updater::test {

struct pe_import_list {
    // Empty when the imports could be read; else what is wrong.
    std::string error;
    // The DLL names as the file spells them ("KERNEL32.dll").
    std::vector<std::string> imported;
    std::vector<std::string> delay_loaded;
};

pe_import_list read_pe_imports(const std::string& image);

} // namespace tarvik::updater::test
