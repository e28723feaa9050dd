#include "utils/SentryClientSlot.h"

#include <mutex>
#include <utility>

namespace current_sentry_client {
namespace {

struct Slot {
    std::mutex lock;
    std::shared_ptr<SentryClientInterface> client;
};

// Leaked on purpose: log statements may end during static destruction.
Slot& slot() {
    static Slot* instance = new Slot();
    return *instance;
}

} // namespace

std::shared_ptr<SentryClientInterface> get() {
    Slot& s = slot();
    std::lock_guard<std::mutex> guard(s.lock);
    return s.client;
}

void set(std::shared_ptr<SentryClientInterface> client) {
    Slot& s = slot();
    std::shared_ptr<SentryClientInterface> previous;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        previous = std::exchange(s.client, std::move(client));
    }
    // The previous client is released outside the lock: its destructor may log.
}

} // namespace current_sentry_client
