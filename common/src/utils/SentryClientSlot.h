// The process-wide slot through which log statements reach an installed
// error-report client.
//
// Logging only knows this interface, so it links neither JsonCpp nor
// libcurl; SentryClient (utils/SentryAPI.h) implements it. The slot does not
// own the client: whoever installs one keeps it alive until it has cleared
// the slot again.
#pragma once

#include "utils/SentryBreadcrumb.h"

#include <memory>
#include <string_view>

// What an event statement hands over besides its text.
struct SentryEventOrigin {
    // The statement's level as the service names it ("debug", "info",
    // "warning", "error"); a view of static text.
    std::string_view level = "error";
    // When the statement began: seconds since 1970-01-01 UTC, to the
    // microsecond. 0 stands for the moment of the send.
    double timestamp = 0;
};

class SentryClientInterface {
public:
    virtual ~SentryClientInterface() = default;
    // Both are called at the end of a log statement whose text is not empty,
    // on the logging thread, with no lock of the logging system held. They
    // must not throw.
    virtual void add_breadcrumb(SentryBreadcrumb breadcrumb) = 0;
    virtual void send_event(std::string_view text, const SentryEventOrigin& origin) = 0;
};

namespace current_sentry_client {

// Copies the installed client reference under the slot lock; the copy is
// used without the lock. Null when none is installed.
std::shared_ptr<SentryClientInterface> get();
// Installs a client (or clears the slot with nullptr).
void set(std::shared_ptr<SentryClientInterface> client);

} // namespace current_sentry_client
