// Entry point of NativeUpdater.exe: wide arguments (UTF-16), console
// subsystem.
//
// The updater runs from the launcher's folder, where downloads land, so no
// DLL from that folder (or the current one) may ever be loaded into it. Its
// imports are all KnownDLLs, which Windows takes from the system folder
// whatever lies beside the program (tests/NativeUpdater/dll_search_tests.cpp
// holds the list); every DLL loaded later, by this code or by the system's
// own DLLs (a message box, the shell), is looked for in the system folder
// alone from the first line of wmain on.
#include "../NativeUpdater.h"

#include "filesystem/windows/windows_support.h"

int wmain(int argc, wchar_t** argv) {
    // Cannot fail on the Windows versions the manifest names; on one that
    // lacks it the search stays the system's default.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    return tarvik::updater::run_program(argc, argv);
}
