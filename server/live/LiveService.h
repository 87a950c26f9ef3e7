#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "server/answers/UpdateService.h"
#include "server/catalogue/Catalogue.h"
#include "server/catalogue/CatalogueFiles.h"
#include "server/store/OutcomeStore.h"

namespace update_service {

// The service in force: the catalogue as last read from its file, with
// every halt known laid over it (halts kept in the store, by this instance
// or another, and those decided here), and the release manager's overrides
// from the store over all. Neither a reload nor a halt undoes
// the other, and a reload never waits for the store. A request keeps the
// service it began with.
class LiveService {
public:
    LiveService(CatalogueFiles files, std::map<std::string, std::string> keys,
                std::int64_t clockWindow, std::string baseUrl, OutcomeStore& store);

    // Reads the catalogue and serves it with the halts known; the one in
    // force stays when it is wrong, and the result says why.
    std::optional<std::string> Load();

    // Asks the store for the halts and the overrides it keeps and lays what
    // is new over the catalogue in force; false, with the reason in problem,
    // when the store did not answer. Each override taken anew is told in
    // taken ("release 2.0.0: halted by hand, by alice at ..."), when given.
    bool RefreshHalts(std::string& problem, std::vector<std::string>* taken = nullptr);

    std::shared_ptr<const UpdateService> Current() const;
    // When the catalogue in force was read.
    std::chrono::steady_clock::time_point CatalogueReadAt() const;

    // After a report about release left its counts as they are: halts it
    // when its rollout's rule says so. The log's line when it did.
    std::optional<std::string> Judge(const std::string& release, const InstallationCounts& counts,
                                     std::int64_t now);

    // Counts an offer of release, kept in memory until FlushOffers: a query
    // never waits for the store.
    void CountOffer(const std::string& release);
    // Adds the offers counted so far to the store, in the hour of now;
    // false, with the reason in problem, when it did not take them (they are
    // counted again next time).
    bool FlushOffers(std::int64_t now, std::string& problem);

    // The catalogue in force, its halts applied.
    Catalogue CurrentCatalogue() const;

private:
    // Serves read_ with halts_ laid over it; mutex_ is held.
    void PublishLocked();

    const CatalogueFiles files_;
    const std::map<std::string, std::string> keys_;
    const std::int64_t clockWindow_;
    const std::string baseUrl_;
    OutcomeStore& store_;
    // Held to change or hand out what follows; never while the store is
    // asked.
    mutable std::mutex mutex_;
    Catalogue read_;                                    // as its file says
    std::map<std::string, std::string> halts_;          // release -> why, once halted
    std::map<std::string, RolloutOverride> overrides_;  // as the store last said
    Catalogue catalogue_;  // in force: read_ with halts_ and overrides_
    std::chrono::steady_clock::time_point readAt_;
    std::shared_ptr<const UpdateService> current_;
    // Request threads count, the store's watcher flushes.
    std::mutex offersMutex_;
    std::map<std::string, std::int64_t> offers_;
};

}  // namespace update_service
