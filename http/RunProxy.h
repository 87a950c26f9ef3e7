#pragma once

#include <string>

#include "record/UpdatePolicy.h"

// Settles the proxy of every request of the run, once, before the first:
// the organisation's policy when it sets one, else the system's settings
// for serviceUrl, the service's address, so that WPAD or a configuration
// script is asked once a run, within its time limit, not for every request.
// Returns the run log's line that says what was settled.
std::string SettleRunProxy(const UpdatePolicy& policy, const std::string& serviceUrl);
