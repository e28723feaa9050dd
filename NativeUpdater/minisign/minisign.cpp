#include "minisign/minisign.h"

namespace tarvik::minisign {

std::optional<public_key> parse_public_key(std::string_view, std::string& error) {
    error = "minisign public keys are not read yet";
    return std::nullopt;
}

std::string key_id_hex(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = key_id.size(); i-- > 0;) {
        out += digits[key_id[i] >> 4];
        out += digits[key_id[i] & 15];
    }
    return out;
}

std::optional<signature> parse_signature(std::string_view, std::string& error) {
    error = "minisign signatures are not read yet";
    return std::nullopt;
}

verification verify_message(const public_key&, const signature&, const std::uint8_t*, std::size_t,
                            std::string_view) {
    return {verify_status::MALFORMED, "minisign signatures are not checked yet", {}};
}

verification verify_file(const public_key&, const filesystem::native_string_t&,
                         const filesystem::native_string_t&) {
    return {verify_status::MALFORMED, "minisign signatures are not checked yet", {}};
}

std::string_view to_string(verify_status status) {
    switch (status) {
    case verify_status::VERIFIED:
        return "VERIFIED";
    case verify_status::NO_SIGNATURE:
        return "NO_SIGNATURE";
    case verify_status::UNREADABLE:
        return "UNREADABLE";
    case verify_status::MALFORMED:
        return "MALFORMED";
    case verify_status::WRONG_KEY:
        return "WRONG_KEY";
    case verify_status::BAD_SIGNATURE:
        return "BAD_SIGNATURE";
    case verify_status::BAD_GLOBAL_SIGNATURE:
        return "BAD_GLOBAL_SIGNATURE";
    }
    return "UNKNOWN";
}

} // namespace tarvik::minisign
