#include "rollout.h"

#include "build/build_info.h"
#include "filesystem/encoding.h"
#include "minisign/blake2b.h"
#include "os.h"
#include "unpredictable_name.h"
#include "utils/OsRandom.h"

#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace tarvik::launcher {

namespace {

namespace os = updater::os;
using filesystem::native_string_t;

constexpr std::string_view ID_FILE = "installId.txt";
constexpr std::size_t ID_DIGITS = 32;
// Room for an id and a line end; anything larger is not one.
constexpr std::size_t MAX_ID_FILE_SIZE = 64;

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The id in the file's text: 32 lower-case hex digits, a line end after
// them or not.
std::optional<std::string> parse_id(std::string_view text) {
    if (text.size() == ID_DIGITS + 1 && text.back() == '\n')
        text.remove_suffix(1);
    if (text.size() != ID_DIGITS)
        return std::nullopt;
    for (char c : text) {
        if (!is_lower_hex(c))
            return std::nullopt;
    }
    return std::string(text);
}

std::string new_id() {
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    for (std::size_t word = 0; word < ID_DIGITS / 8; ++word) {
        const std::uint32_t value = os_random_u32();
        for (int shift = 28; shift >= 0; shift -= 4)
            id += digits[(value >> shift) & 15];
    }
    return id;
}

// A path in a one-line message.
std::string shown(const native_string_t& name) {
    std::string text = filesystem::native_to_utf8_unchecked(name);
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return text;
}

std::optional<std::string> keep_new_id(const filesystem::path& folder, const native_string_t& file,
                                       std::string& error) {
    const native_string_t folder_name =
        folder.empty() ? filesystem::utf8_to_native_unchecked(".") : filesystem::os_string(folder);
    if (!make_app_data_directory(folder)) {
        error = "cannot make the folder " + shown(folder_name) + ", or it is not this user's";
        return std::nullopt;
    }
    std::string id;
    try {
        id = new_id();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        error = std::string("the OS's random source failed: ") + e.what();
        return std::nullopt;
    }
    const native_string_t temporary =
        file + filesystem::utf8_to_native_unchecked(".tmp-" + updater::unpredictable_suffix());
    if (!os::replace_record(folder_name, file, temporary, id + "\n")) {
        error = "cannot write " + shown(file);
        return std::nullopt;
    }
    return id;
}

} // namespace

std::optional<std::string> install_id(const filesystem::path& folder, std::string& error) {
    try {
        const native_string_t file = filesystem::os_string(filesystem::join(folder, ID_FILE));
        if (const std::optional<std::string> text = os::read_record(file, MAX_ID_FILE_SIZE)) {
            if (std::optional<std::string> id = parse_id(*text))
                return id;
        }
        return keep_new_id(folder, file, error);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // A folder name the platform cannot take (os_string's checked
        // conversion), or no random source for the temporary's name.
        error = "no install id can be kept in the folder " + filesystem::generic_string(folder);
        return std::nullopt;
    }
}

bool in_rollout(std::string_view id, std::uint64_t build, std::uint32_t rollout_percent) {
    if (rollout_percent >= 100)
        return true;
    if (rollout_percent == 0)
        return false;
    const std::string text = std::string(id) + ":" + std::to_string(build);
    const minisign::blake2b::digest512 digest =
        minisign::blake2b::hash512(text.data(), text.size());
    std::uint64_t bucket = 0;
    for (std::size_t i = 8; i-- > 0;)
        bucket = (bucket << 8) | digest[i];
    return bucket % 100 < rollout_percent;
}

} // namespace tarvik::launcher
