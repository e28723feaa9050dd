// NativeUpdater.exe as a build with TARVIK_UPDATER_ERROR_REPORTS=ON makes
// it, whatever this build's setting: the outbox's end-to-end tests run it,
// and the imports check reads it. Its DLL search is the shipped program's.
#include "NativeUpdater.h"

#include "filesystem/windows/windows_support.h"

int wmain(int argc, wchar_t** argv) {
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
    return tarvik::updater::run_program(argc, argv, tarvik::updater::built_in_update_public_key(),
                                        &tarvik::updater::start_updater_error_reports);
}
