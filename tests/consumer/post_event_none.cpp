// The package this consumer was built against has no error reporting.
#include "post_event.h"

bool can_post_events() {
    return false;
}

bool post_event(const std::string&, const std::string&) {
    return false;
}
