// The platform's filesystem class, for the typed contract suite.
#pragma once

#include "filesystem/posix/posix_filesystem.h"

namespace tarvik::test {
using native_filesystem_type = filesystem::posix_filesystem;
} // namespace tarvik::test
