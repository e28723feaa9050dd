/*
 * Turns a signing key, as text or parsed, into a verdict on a download. The text form parses the
 * key and passes it to the parsed form, which checks the file first and its signature second.
 */
#include "download_check.h"

namespace tarvik::updater {

filesystem::native_string_t signature_file_of(const filesystem::native_string_t& new_file) {
    return new_file + filesystem::utf8_to_native_unchecked(".minisig");
}

download_verdict check_download(const filesystem::native_string_t& new_file,
                                const std::optional<minisign::public_key>& key) {
    download_verdict verdict = check_download_file(new_file);
    if (!verdict.ok || !key)
        return verdict;
    const minisign::verification signed_by =
        minisign::verify_file(*key, new_file, signature_file_of(new_file));
    if (signed_by.status != minisign::verify_status::VERIFIED) {
        // Starts from a fresh verdict, since the one at hand is already accepted and its reason
        // says what the file is.
        download_verdict refused;
        refused.reason = "has no valid signature: " + signed_by.message;
        refused.error = invalid_download_error();
        return refused;
    }
    verdict.key_id = minisign::key_id_hex(key->key_id);
    return verdict;
}

download_verdict check_download(const filesystem::native_string_t& new_file,
                                std::string_view update_public_key) {
    if (update_public_key.empty())
        return check_download(new_file, std::nullopt);
    std::string error;
    const std::optional<minisign::public_key> key =
        minisign::parse_public_key(update_public_key, error);
    // A key that does not parse must stop here: passed on as nullopt, it would mean that no
    // signature is wanted.
    if (!key) {
        download_verdict refused;
        refused.reason =
            "cannot be verified: the update signing key of this updater cannot be read (" + error +
            ")";
        refused.error = invalid_download_error();
        return refused;
    }
    return check_download(new_file, key);
}

} // namespace tarvik::updater
