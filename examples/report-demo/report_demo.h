// report-demo: the error-report client end to end, for a developer to watch.
#pragma once

#include <string>

// Creates a network queue and a client for store_url and key, installs it,
// logs a few breadcrumb statements and one error event, waits for the queue,
// removes the client. Log lines go to standard output. 0 when the service
// accepted the event, 1 otherwise.
int run_report_demo(const std::string& store_url, const std::string& key);
