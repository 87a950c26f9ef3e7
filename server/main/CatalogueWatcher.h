#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "server/live/LiveService.h"
#include "server/main/ServiceLog.h"

namespace update_service {

// The thread that keeps the service's catalogue current: it loads the
// catalogue again on SIGHUP, or when its file changes, logs what came of
// it, and then runs alsoReload (what is read again with the catalogue). It
// never waits for the store.
class CatalogueWatcher {
public:
    // Catches SIGHUP from here on, which would end the process otherwise:
    // call it before anything can send one.
    static void CatchReloadSignal();

    // Starts watching path; service and log outlive this.
    CatalogueWatcher(
        LiveService& service, std::string path, ServiceLog& log,
        std::function<void()> alsoReload = [] {});
    // Stops, and waits for the thread.
    ~CatalogueWatcher();
    CatalogueWatcher(const CatalogueWatcher&) = delete;
    CatalogueWatcher& operator=(const CatalogueWatcher&) = delete;

private:
    void Watch();

    LiveService& service_;
    const std::string path_;
    ServiceLog& log_;
    const std::function<void()> alsoReload_;
    // Written by the owner's thread, read by the watcher's.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace update_service
