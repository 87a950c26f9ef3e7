#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#include "server/main/ServiceLog.h"
#include "server/store/OutcomeStore.h"

namespace update_service {

// Forgets, once an hour, what the store keeps past its time: reports and
// their tickets after keepReportsDays, hourly counts once the console no
// longer shows them. A small step at a time, so that the reports coming in
// meanwhile never wait long for the store.
class StorePruner {
public:
    // Starts; store and log outlive this.
    StorePruner(OutcomeStore& store, ServiceLog& log, int keepReportsDays);
    // Stops within a step, and waits for the thread.
    ~StorePruner();
    StorePruner(const StorePruner&) = delete;
    StorePruner& operator=(const StorePruner&) = delete;

private:
    void Run();
    // One round, step by step until nothing is left or the service stops;
    // false, with the store's reason in problem, when a step failed.
    bool Round(std::int64_t now, std::size_t& removed, std::string& problem);

    OutcomeStore& store_;
    ServiceLog& log_;
    const int keepReportsDays_;
    // Written by the owner's thread, read by the pruner's.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace update_service
