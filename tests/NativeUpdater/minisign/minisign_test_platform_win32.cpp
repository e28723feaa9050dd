/*
 * Answers false without touching the disk, so FIFO tests skip.
 */
#include "minisign_test_platform.h"

namespace tarvik::test {

bool make_fifo(const std::filesystem::path&) {
    return false;
}

} // namespace tarvik::test
