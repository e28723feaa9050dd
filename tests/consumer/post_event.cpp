/*
 * Sends one error event through a real queue and client, and judges success by the client's own
 * delivery count. The client is installed only for the inner block, where the logged error becomes
 * the event.
 */
#include "post_event.h"

#include "build/build_info.h"
#include "logging/Log.h"
#include "net/NetQueue.h"
#include "utils/SentryAPI.h"

#include <iostream>
#include <memory>
#include <utility>

bool can_post_events() {
    return true;
}

bool post_event(const std::string& store_url, const std::string& key) {
    // Declared first so that it outlives the client's use of it.
    tarvik::net::NetQueue queue;
    SentryClientSettings settings;
    settings.store_url = store_url;
    settings.key = key;
    settings.queue = &queue;
    settings.release = tarvik::build_info().build_number;
    settings.platform = "native";
    settings.tags = {{"program", "consumer"}};
    std::shared_ptr<SentryClient> client = SentryClient::create(std::move(settings));
    if (!client) {
        std::cout << "consumer: no client for " << store_url << std::endl;
        return false;
    }
    {
        ScopedSentryClient installed(client);
        LOG_BREADCRUMB(INFO, STARTUP) << "consumer: about to fail on purpose";
        LOG_EVENT_LINE(ERROR) << "consumer: an event through the installed package";
        // Stopped before the count is read: the request runs on the queue, so an earlier read
        // could still find 0 delivered events.
        queue.stop();
    }
    const bool delivered = client->delivered_events() > 0;
    std::cout << "consumer: event " << (delivered ? "delivered" : "not delivered") << std::endl;
    return delivered;
}
