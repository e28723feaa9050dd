// NativeUpdaterTestKey.exe: the updater as shipped, but with the tests'
// signing key built in (a test key, see tests/NativeUpdater/keys), so the
// end-to-end tests run signed updates without a second configuration of the
// build.
#include "NativeUpdater.h"

int wmain(int argc, wchar_t** argv) {
    return tarvik::updater::run_program(argc, argv, TARVIK_TEST_UPDATE_PUBLIC_KEY);
}
