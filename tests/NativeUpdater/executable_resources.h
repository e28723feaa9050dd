// Reading the resources of a built Windows executable back through the
// calls Windows itself uses: the version resource (GetFileVersionInfoW,
// VerQueryValueW) and the application manifests (FindResourceW of
// RT_MANIFEST). POSIX builds have neither; there the readers report that.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvik::updater::test {

// False where executables carry no Windows resources (POSIX).
bool executable_resources_exist();

struct version_resource {
    // VS_FIXEDFILEINFO: the numeric versions as four 16-bit parts each.
    std::uint16_t file_version[4] = {};
    std::uint16_t product_version[4] = {};
    std::uint32_t file_type = 0; // VFT_APP is 1
    // The (language, code page) pairs of VarFileInfo\Translation.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
    // The common StringFileInfo values of the first translation, by name,
    // as UTF-8; a value the resource lacks is absent.
    std::map<std::string, std::string> strings;
};

// Nullopt, with the failing call in `error`, when the file has no readable
// version resource.
std::optional<version_resource> read_version_resource(const std::filesystem::path& executable,
                                                      std::string& error);

struct manifest_resources {
    std::vector<int> ids; // every RT_MANIFEST resource id, in file order
    std::string first;    // the text of the resource with id 1, if any
};

// Nullopt, with the failing call in `error`, when the file cannot be loaded
// as a resource module.
std::optional<manifest_resources> read_manifests(const std::filesystem::path& executable,
                                                 std::string& error);

} // namespace tarvik::updater::test
