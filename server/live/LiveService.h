#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "server/answers/UpdateService.h"
#include "server/catalogue/Catalogue.h"
#include "server/catalogue/CatalogueFiles.h"
#include "server/store/OutcomeStore.h"

namespace update_service {

// The service in force. A reload replaces it whole, and only with a
// catalogue checked as at start; a release that halts by itself replaces it
// with one where that release is halted. A request keeps the one it began
// with.
class LiveService {
public:
    LiveService(CatalogueFiles files, std::map<std::string, std::string> keys,
                std::int64_t clockWindow, std::string baseUrl, OutcomeStore& store);

    // Reads the catalogue, with the halts the store keeps; the one in force
    // stays when it is wrong, and the result says why.
    std::optional<std::string> Load();

    std::shared_ptr<const UpdateService> Current() const;

    // After a report about release: halts it when its rollout's rule says
    // so. The log's line when it did.
    std::optional<std::string> Judge(const std::string& release, std::int64_t now);

    // Counts an offer of release, kept in memory until FlushOffers: a query
    // never waits for the store.
    void CountOffer(const std::string& release);
    // Adds the offers counted so far to the store; false, with the reason in
    // problem, when it did not take them (they are counted again next time).
    bool FlushOffers(std::string& problem);

    // The catalogue in force, its halts applied.
    Catalogue CurrentCatalogue() const;

private:
    void Serve(Catalogue catalogue);

    const CatalogueFiles files_;
    const std::map<std::string, std::string> keys_;
    const std::int64_t clockWindow_;
    const std::string baseUrl_;
    OutcomeStore& store_;
    // Held to hand out or replace the service and its catalogue.
    mutable std::mutex mutex_;
    Catalogue catalogue_;
    std::shared_ptr<const UpdateService> current_;
    // Request threads count, the watcher flushes.
    std::mutex offersMutex_;
    std::map<std::string, std::int64_t> offers_;
};

}  // namespace update_service
