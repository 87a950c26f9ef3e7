#include "server/store/OutcomeStore.h"

namespace update_service {

void AddToTally(OutcomeStore::Tally& tally, const std::string& release, const std::string& outcome,
                const std::string& reason, std::int64_t count) {
    tally[release][outcome] += count;
    if (outcome == kFailedOutcome) {
        tally[release]["failed:" + (reason.empty() ? std::string("other") : reason)] += count;
    }
}

}  // namespace update_service
