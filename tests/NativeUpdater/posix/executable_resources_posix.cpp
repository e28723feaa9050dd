// ELF executables carry no version resource and no manifest.
#include "../executable_resources.h"

namespace tarvik::updater::test {

// False fits the two readers below, which fail for any path.
bool executable_resources_exist() {
    return false;
}

// The path is not looked at: the reason goes into error and nullopt is returned.
std::optional<version_resource> read_version_resource(const std::filesystem::path&,
                                                      std::string& error) {
    error = "no version resources on this platform";
    return std::nullopt;
}

std::optional<manifest_resources> read_manifests(const std::filesystem::path&, std::string& error) {
    error = "no manifests on this platform";
    return std::nullopt;
}

} // namespace tarvik::updater::test
