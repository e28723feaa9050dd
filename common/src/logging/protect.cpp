#include "logging/protect.h"

#include "log_data_settings.h"
#include "logging/seal/log_data_crypto.h"

namespace logging {

namespace seal {

// Never destroyed: a protected line may still be logged from another
// object's destructor at exit.
LogDataCrypto& process_log_data_crypto() {
    static LogDataCrypto* const log_data_crypto =
        new LogDataCrypto(settings::log_data_public_key, settings::log_data_context);
    return *log_data_crypto;
}

} // namespace seal

std::string protect_text(std::string_view text) {
    return seal::process_log_data_crypto().protect(text);
}

} // namespace logging
