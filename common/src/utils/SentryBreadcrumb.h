// One earlier log statement, as kept by the error-report client.
//
// Plain data on purpose: logging fills it without linking the JSON layer.
// Its JSON binding lives with the other error-report records
// (utils/SentryEvent.h).
#pragma once

#include <cstdint>
#include <string>

struct SentryBreadcrumb {
    std::string level = "info"; // level_keys name: "debug", "info", ...
    std::int64_t timestamp = 0; // whole seconds since 1970-01-01 UTC
    std::string message;        // the statement's finished text
    std::string category;       // category_names name: "update", "network", ...
    std::string type = "default";
};
