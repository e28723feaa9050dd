// Names a file before it is created exclusively (O_EXCL, CREATE_NEW) beside
// one the updater or the launcher owns: a download, a record's temporary.
#pragma once

#include <string>

namespace tarvik::updater {

// Twelve characters of [0-9a-z] from the OS's random source: unpredictable,
// so no other program can take the name first on purpose; uniqueness itself
// comes from the exclusive create. Lower case only: names that differ in
// case alone are one name on Windows.
std::string unpredictable_suffix();

} // namespace tarvik::updater
