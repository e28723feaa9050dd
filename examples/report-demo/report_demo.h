// report-demo: the error-report client end to end, for a developer to watch.
#pragma once

#include <optional>
#include <string>
#include <vector>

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

// The command line after the program name (UTF-8): the options, then
// STORE_URL KEY; prints the usage and returns 1 when it cannot be read.
int report_demo_main(const std::vector<std::string>& args);
