#pragma once

#include <atomic>
#include <thread>

#include "server/live/LiveService.h"
#include "server/main/ServiceLog.h"
#include "server/main/StoreContact.h"

namespace update_service {

// The thread that meets the store on the service's behalf, so that nothing
// that serves queries or watches the catalogue waits for it: it hands the
// offers counted to the store, and takes the halts the store keeps, this
// instance's and the others'. The log says when the store is out of reach,
// and again when it is back; the contact, how each round went.
class StoreWatcher {
public:
    // Starts watching; service, log and contact outlive this, and contact
    // hears of each round.
    StoreWatcher(LiveService& service, ServiceLog& log, StoreContact& contact);
    // Stops, waits for the thread, and hands the last offers to the store.
    ~StoreWatcher();
    StoreWatcher(const StoreWatcher&) = delete;
    StoreWatcher& operator=(const StoreWatcher&) = delete;

private:
    void Watch();
    // One round with the store; whether it answered.
    bool Meet(std::string& problem);

    LiveService& service_;
    ServiceLog& log_;
    StoreContact& contact_;
    // Written by the owner's thread, read by the watcher's.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace update_service
