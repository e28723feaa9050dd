// The package this consumer was built against has no update client.
#include "update_check.h"

bool can_check_for_updates() {
    return false;
}

bool check_is_refused_without_a_key(const std::string&) {
    return false;
}
