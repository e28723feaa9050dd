// An update check through the package's update client, when it has one.
#pragma once

#include <string>

// Whether this build of the consumer has the update client (the package it
// was built against has tarvik::update_client).
bool can_check_for_updates();

// Asks the update client for an update of `launcher` with no release key
// and a manifest address nothing answers at: the client trusts no manifest
// without a key, so the check must come back refused. Says on standard
// output what it came back as; true when refused.
bool check_is_refused_without_a_key(const std::string& launcher);
