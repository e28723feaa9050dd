#include "../late_bound_probe.h"

namespace tarvik::updater::test {

late_bound_calls call_late_bound_functions() {
    return {};
}

} // namespace tarvik::updater::test
