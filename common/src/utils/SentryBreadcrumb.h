// One earlier log statement, as kept by the error-report client.
//
// Plain data on purpose: logging fills it without linking the JSON layer.
// Its JSON binding lives with the other error-report records
// (utils/SentryEvent.h).
#pragma once

#include <string>

struct SentryBreadcrumb {
    std::string level = "info"; // the service's name: "debug", "info", "warning", "error"
    double timestamp = 0;       // seconds since 1970-01-01 UTC, to the microsecond
    std::string message;        // the statement's finished text
    std::string category;       // category_names name: "update", "network", ...
    std::string type = "default";
};
