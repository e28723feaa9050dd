#include "download_check.h"

#include "verified_download.h"

namespace tarvik::updater {

filesystem::native_string_t signature_file_of(const filesystem::native_string_t& new_file) {
    return new_file + filesystem::utf8_to_native_unchecked(".minisig");
}

download_verdict check_download(const filesystem::native_string_t& new_file,
                                const std::optional<minisign::public_key>& key) {
    return verified_download::open(new_file, key).verdict();
}

download_verdict check_download(const filesystem::native_string_t& new_file,
                                std::string_view update_public_key) {
    return verified_download::open(new_file, update_public_key).verdict();
}

download_verdict check_download_file(const filesystem::native_string_t& new_file) {
    return verified_download::open(new_file, std::nullopt).verdict();
}

} // namespace tarvik::updater
