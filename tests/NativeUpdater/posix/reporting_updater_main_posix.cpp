// NativeUpdater as a build with TARVIK_UPDATER_ERROR_REPORTS=ON makes it,
// whatever this build's setting: the outbox's end-to-end tests and the peer
// test run it.
#include "NativeUpdater.h"

int main(int argc, char** argv) {
    return tarvik::updater::run_program(argc, argv, tarvik::updater::built_in_update_public_key(),
                                        &tarvik::updater::start_updater_error_reports);
}
