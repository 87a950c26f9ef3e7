#pragma once

#include <optional>
#include <string>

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
// A percentage as a release manager gives one: a decimal from 0 to 100 with
// at most one decimal place ("5", "12.5", "100.0"); nullopt for anything
// else, "0x10", "1e2" and " 5" among them.
std::optional<double> ReadPercentage(const std::string& text);

// Keeps command as the release's override in the store, by who at (seconds
// since 1970), over what the store held; false, with the reason in
// problem, when the store did not take it.
bool OverrideRollout(OutcomeStore& store, const std::string& release, const RolloutCommand& command,
                     const std::string& by, std::int64_t at, std::string& problem);

}  // namespace update_service
