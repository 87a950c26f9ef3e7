#pragma once

#include "server/catalogue/Catalogue.h"
#include "server/store/OutcomeStore.h"

namespace update_service {

// The rollout in force: the catalogue's, halted when the service halted the
// release by itself, with the release manager's override laid over both. A
// resume ends either halt; a percentage replaces the waves.
void LayOver(Rollout& rollout, bool haltedByItself, const RolloutOverride* override);

// A release manager's command on a rollout: "halt", "resume", or "percent"
// with percent.
struct RolloutCommand {
    std::string name;
    double percent = 0;
};
// Whether name is one of those.
bool IsRolloutCommand(const std::string& name);

// Keeps command as the release's override in the store, by who at (seconds
// since 1970), over what the store held; false, with the reason in
// problem, when the store did not take it.
bool OverrideRollout(OutcomeStore& store, const std::string& release, const RolloutCommand& command,
                     const std::string& by, std::int64_t at, std::string& problem);

}  // namespace update_service
