/*
 * Opens seals with a secret key that is looked up on first use and then kept for the process. Both
 * public functions go through secret_key(), where an empty key means that no seal can be opened.
 */
#include "build_seal_opener.h"

#include "logging/seal/log_data_crypto.h"
#include "seal_opener.h"
#include "seal_vectors.h"

#include <cctype>

namespace tarvik::test {
namespace {

// The secret key whose public key is the build's, from any vector file that
// lists key pairs; empty when none matches.
seal_vectors::Bytes build_secret_key() {
    std::string wanted = logging::seal::process_log_data_crypto().public_key_hex();
    // The comparison with the vectors' text below is exact, so the case has to be settled first.
    for (char& c : wanted)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const struct {
        const char* file;
        const char* list;
    } sources[] = {{"real_seals", "seals"}, {"protect", "runs"}};
    for (const auto& source : sources) {
        for (const auto& entry : seal_vectors::load(source.file)[source.list].items()) {
            // An entry may list a public key with a null secret key; it is passed over and the
            // search goes on.
            if (entry.has("recipient_pk") && entry.has("recipient_sk") &&
                !entry["recipient_sk"].is_null() && entry["recipient_pk"].as_string() == wanted)
                return seal_vectors::bytes(entry["recipient_sk"]);
        }
    }
    return {};
}

const seal_vectors::Bytes& secret_key() {
    static const seal_vectors::Bytes key = build_secret_key();
    return key;
}

} // namespace

bool can_open_build_seals() {
    return secret_key().size() == 32;
}

std::optional<std::string> open_build_seal(std::string_view sealed) {
    if (!can_open_build_seals())
        return std::nullopt;
    // Only a pointer is passed, without a length, so the size check above has to come first.
    return open_sealed(sealed, secret_key().data(),
                       logging::seal::process_log_data_crypto().context());
}

} // namespace tarvik::test
