// Posting one error event through the package's error-report client.
#pragma once

#include <string>

// Creates a network queue and a client for store_url and key, installs it,
// logs one error event, waits for the queue and says on standard output what
// became of the event. True when the store accepted it.
bool post_event(const std::string& store_url, const std::string& key);

// Whether this build of the consumer has error reporting (the package it was
// built against has tarvik::errors and tarvik::net).
bool can_post_events();
