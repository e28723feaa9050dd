// report-demo: the error-report client end to end, for a developer to watch.
#pragma once

#include <optional>
#include <string>

struct ReportDemoOptions {
    std::string store_url;
    std::string key;
    bool envelope = false;              // post envelopes to the envelope endpoint
    std::optional<std::string> release; // nullopt: the build number
};

// Creates a network queue and a client for the store URL and key, installs
// it, logs a few breadcrumb statements and one error event, waits for the
// queue, removes the client. Log lines go to standard output, then the id of
// the event sent. 0 when the service accepted the event, 1 otherwise.
int run_report_demo(const ReportDemoOptions& options);
