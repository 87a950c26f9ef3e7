#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/store/OutcomeStore.h"

namespace update_service {

// A report on its way into a store's batch, and what became of it, as
// OutcomeStore::Add tells it.
struct PendingReport {
    const ReceivedReport* report = nullptr;
    std::int64_t received = 0;
    bool kept = false;
    std::string problem;
    std::optional<OutcomeStore::ReportCount> after;
};

}  // namespace update_service
