#include "report_demo.h"

#include "build/build_info.h"
#include "logging/Log.h"
#include "logging/LogSystem.h"
#include "net/NetQueue.h"
#include "utils/SentryAPI.h"

#include <iostream>
#include <string_view>
#include <utility>

namespace {

const char* describe(SentryClientError error) {
    switch (error) {
    case SentryClientError::NONE:
        return "no error";
    case SentryClientError::NO_QUEUE:
        return "no network queue";
    case SentryClientError::INVALID_STORE_URL:
        return "the store URL must be an http:// or https:// URL without blanks";
    case SentryClientError::INVALID_KEY:
        return "the key must consist of letters and digits only";
    case SentryClientError::INVALID_ENVELOPE_URL:
        return "for the envelope endpoint the store URL must end in /api/<project>/store/";
    }
    return "unknown error";
}

} // namespace

int run_report_demo(const ReportDemoOptions& options) {
    // The handler runs under the log system's lock: it writes, never logs.
    logging::log_system()->set_handler([](std::string_view line) {
        std::cout << line << '\n';
        std::cout.flush();
    });

    // Declared first so that it outlives the client's use of it.
    tarvik::net::NetQueue queue;

    SentryClientSettings settings;
    settings.store_url = options.store_url;
    settings.endpoint = options.envelope ? SentryEndpoint::ENVELOPE : SentryEndpoint::STORE;
    settings.key = options.key;
    settings.queue = &queue;
    settings.release = options.release ? *options.release : tarvik::build_info().build_number;
    settings.platform = "native";
    settings.tags = {{"program", "report-demo"}};
    settings.extra = {{"purpose", "demonstration"}};
    SentryClientError error = SentryClientError::NONE;
    std::shared_ptr<SentryClient> client = SentryClient::create(std::move(settings), &error);
    if (!client) {
        std::cerr << "report-demo: " << describe(error) << '\n';
        return 1;
    }

    {
        ScopedSentryClient installed(client);
        LOG_BREADCRUMB(INFO, STARTUP) << "report-demo: started";
        LOG_BREADCRUMB(INFO, UPDATE) << "report-demo: checking for an update (pretend)";
        LOG_BREADCRUMB(WARNING, NETWORK) << "report-demo: the download was slow (pretend)";
        LOG_EVENT_LINE(ERROR) << "report-demo: the update failed (demonstration event)";
        // The request goes out on the queue's worker; wait for its verdict
        // while the client is still installed, so the worker's own
        // breadcrumbs reach it too.
        queue.stop();
    }

    // What the service can be asked about: the id of the event sent last.
    std::cout << "report-demo: event " << client->event_template().event_id << '\n';
    const bool accepted = client->delivered_events() > 0;
    std::cout << (accepted ? "report-demo: the service accepted the event"
                           : "report-demo: the service did not accept the event")
              << std::endl;
    return accepted ? 0 : 1;
}
