#include "../wine_dll_overrides.h"

namespace tarvik::updater::test {

std::string set_wine_native_first(const std::string&, const std::vector<std::string>&) {
    return "no Wine here";
}

} // namespace tarvik::updater::test
