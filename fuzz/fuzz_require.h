// The fuzz targets' check of a property: a broken one ends the run at once,
// so libFuzzer (or the corpus driver, under the sanitizers) reports the input.
#pragma once

#include <cstdlib>

namespace tarvik::fuzz {

inline void require(bool condition) {
    if (!condition)
        std::abort();
}

} // namespace tarvik::fuzz
