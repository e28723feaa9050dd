/*
 * Makes the FIFO with mkfifo, open to its owner alone.
 */
#include "minisign_test_platform.h"

#include <sys/stat.h>

namespace tarvik::test {

bool make_fifo(const std::filesystem::path& p) {
    return ::mkfifo(p.c_str(), 0600) == 0;
}

} // namespace tarvik::test
