// What the signature tests need from the platform.
#pragma once

#include <filesystem>

namespace tarvik::test {

// Makes a FIFO at `p`; false where the platform has none (Windows).
bool make_fifo(const std::filesystem::path& p);

} // namespace tarvik::test
