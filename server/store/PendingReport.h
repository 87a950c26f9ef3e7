#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/store/GroupCommit.h"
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

// OutcomeStore::Add, for a store that keeps its reports in batches.
inline bool AddInBatch(GroupCommit<PendingReport>& batches, const ReceivedReport& report,
                       std::int64_t received, std::string& problem,
                       std::optional<OutcomeStore::ReportCount>& after) {
    PendingReport pending;
    pending.report = &report;
    pending.received = received;
    batches.Run(pending);
    problem = pending.problem;
    after = pending.after;
    return pending.kept;
}

}  // namespace update_service
