#include "server/store/OutcomeStore.h"

namespace update_service {

void AddToTally(OutcomeStore::Tally& tally, const std::string& release, const std::string& outcome,
                const std::string& reason, std::int64_t count) {
    tally[release][outcome] += count;
    if (outcome == kFailedOutcome) {
        tally[release]["failed:" + (reason.empty() ? std::string("other") : reason)] += count;
    }
}

const char* HaltName(RolloutOverride::Halt halt) {
    switch (halt) {
        case RolloutOverride::Halt::Halted:
            return "halted";
        case RolloutOverride::Halt::Resumed:
            return "resumed";
        case RolloutOverride::Halt::None:
            break;
    }
    return "";
}

RolloutOverride::Halt HaltNamed(const std::string& name) {
    for (const auto halt : {RolloutOverride::Halt::Halted, RolloutOverride::Halt::Resumed}) {
        if (name == HaltName(halt)) {
            return halt;
        }
    }
    return RolloutOverride::Halt::None;
}

}  // namespace update_service
