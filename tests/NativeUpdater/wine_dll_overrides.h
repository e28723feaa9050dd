// Wine's DLL overrides for one program started by a test. A test cannot hand
// them on through WINEDLLOVERRIDES: Wine reads that from the Linux
// environment a process was started with, so a value set inside a Wine
// process reaches no child. The same overrides per program live in the
// prefix's registry (HKCU\Software\Wine\AppDefaults\PROGRAM\DllOverrides),
// which every process started afterwards reads. Only under Wine.
#pragma once

#include <string>
#include <vector>

namespace tarvik::updater::test {

// Makes Wine look for each of `dlls` ("version.dll") as Windows does, the
// program's folder first ("native,builtin"), in processes of the program
// file named `program` ("NativeUpdater.exe"), replacing its overrides; an
// empty list removes them. The reason when they could not be written (or
// this is no Windows build), else "".
std::string set_wine_native_first(const std::string& program, const std::vector<std::string>& dlls);

} // namespace tarvik::updater::test
