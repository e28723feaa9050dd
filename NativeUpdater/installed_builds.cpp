#include "installed_builds.h"

#include "build/build_info.h"
#include "minisign/blake2b.h"
#include "os.h"
#include "unpredictable_name.h"

#include <array>
#include <limits>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace tarvik::updater {

namespace {

using filesystem::native_string_t;

constexpr std::string_view BUILD_LINE = "build=";
constexpr std::string_view PATH_LINE = "path=";
// Far above any real record (a path and a number), so a file that is not
// one is never read whole.
constexpr std::size_t MAX_RECORD_SIZE = 64 * 1024;

// Digits only, no leading zeros, within 64 bits: what record() writes.
std::optional<std::uint64_t> parse_build(std::string_view text) {
    if (text.empty() || (text.size() > 1 && text[0] == '0'))
        return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (number > (max - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

// The record's text. The path is the rest of the file after "path=" less the
// final line end, so a POSIX path that holds a line break still reads back.
std::string record_text(const native_string_t& current_file, std::uint64_t build) {
    return std::string(BUILD_LINE) + std::to_string(build) + "\n" + std::string(PATH_LINE) +
           filesystem::native_to_utf8_unchecked(current_file) + "\n";
}

std::optional<std::uint64_t> parse_record(std::string_view text,
                                          const native_string_t& current_file) {
    if (text.substr(0, BUILD_LINE.size()) != BUILD_LINE)
        return std::nullopt;
    const std::size_t line_end = text.find('\n');
    if (line_end == std::string_view::npos)
        return std::nullopt;
    const std::optional<std::uint64_t> build =
        parse_build(text.substr(BUILD_LINE.size(), line_end - BUILD_LINE.size()));
    const std::string_view rest = text.substr(line_end + 1);
    if (!build || rest.substr(0, PATH_LINE.size()) != PATH_LINE || rest.back() != '\n')
        return std::nullopt;
    const std::string_view recorded_path =
        rest.substr(PATH_LINE.size(), rest.size() - PATH_LINE.size() - 1);
    if (recorded_path != filesystem::native_to_utf8_unchecked(current_file))
        return std::nullopt;
    return build;
}

native_string_t folder_string(const filesystem::path& directory) {
    return directory.empty() ? filesystem::utf8_to_native_unchecked(".")
                             : filesystem::os_string(directory);
}

} // namespace

installed_builds::installed_builds(filesystem::path directory) : directory_(std::move(directory)) {}

std::string installed_builds::record_name(const native_string_t& current_file) {
    // The native code units, little-endian whatever the machine's byte
    // order: a record keeps its name across machines of one platform.
    minisign::blake2b hash(8);
    for (const auto unit : current_file) {
        const auto value = static_cast<std::uint32_t>(
            static_cast<std::make_unsigned_t<native_string_t::value_type>>(unit));
        std::array<std::uint8_t, sizeof(unit)> bytes{};
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
        hash.update(bytes.data(), bytes.size());
    }
    std::array<std::uint8_t, 8> digest{};
    hash.final(digest.data());
    static const char hex[] = "0123456789abcdef";
    std::string name = "installedBuild-";
    for (const std::uint8_t byte : digest) {
        name += hex[byte >> 4];
        name += hex[byte & 0x0f];
    }
    return name + ".txt";
}

native_string_t installed_builds::record_file(const native_string_t& current_file) const {
    return filesystem::os_string(filesystem::join(directory_, record_name(current_file)));
}

std::optional<std::uint64_t> installed_builds::newest(const native_string_t& current_file) const {
    try {
        const std::optional<std::string> text =
            os::read_record(record_file(current_file), MAX_RECORD_SIZE);
        if (!text)
            return std::nullopt;
        return parse_record(*text, current_file);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // A folder name the platform cannot take (os_string's checked
        // conversion): no record can be read there.
        return std::nullopt;
    }
}

bool installed_builds::record(const native_string_t& current_file, std::uint64_t build) const {
    try {
        if (!make_app_data_directory(directory_))
            return false;
        const native_string_t file = record_file(current_file);
        return os::replace_record(
            folder_string(directory_), file,
            file + filesystem::utf8_to_native_unchecked(".tmp-" + unpredictable_suffix()),
            record_text(current_file, build));
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        return false;
    }
}

} // namespace tarvik::updater
