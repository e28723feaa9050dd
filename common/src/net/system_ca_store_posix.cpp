/*
 * Returns empty text without looking at any certificate store.
 */
#include "net/system_ca_store.h"

namespace tarvik::net {

std::string system_ca_store_pem() {
    return "";
}

} // namespace tarvik::net
