// The platform's filesystem class, for the typed contract suite.
#pragma once

#include "filesystem/windows/windows_filesystem.h"

namespace tarvik::test {
using native_filesystem_type = filesystem::windows_filesystem;
} // namespace tarvik::test
