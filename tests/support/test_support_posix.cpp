#include "test_support.h"

namespace tarvik::test {

bool running_under_wine() {
    return false;
}

} // namespace tarvik::test
