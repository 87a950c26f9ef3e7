#include "server/live/RolloutInForce.h"

namespace update_service {

void LayOver(Rollout& rollout, bool haltedByItself, const RolloutOverride* override) {
    rollout.halted = rollout.halted || haltedByItself;
    if (override == nullptr) {
        return;
    }
    if (override->halt != RolloutOverride::Halt::None) {
        rollout.halted = override->halt == RolloutOverride::Halt::Halted;
    }
    if (override->percent) {
        rollout.waves = {{0, *override->percent}};
    }
}

bool IsRolloutCommand(const std::string& name) {
    return name == "halt" || name == "resume" || name == "percent";
}

bool OverrideRollout(OutcomeStore& store, const std::string& release, const RolloutCommand& command,
                     const std::string& by, std::int64_t at, std::string& problem) {
    auto overrides = store.Overrides(problem);
    if (!problem.empty()) {
        return false;
    }
    RolloutOverride& value = overrides[release];
    if (command.name == "percent") {
        value.percent = command.percent;
    } else {
        value.halt =
            command.name == "halt" ? RolloutOverride::Halt::Halted : RolloutOverride::Halt::Resumed;
    }
    value.at = at;
    value.by = by;
    return store.SetOverride(release, value, problem);
}

}  // namespace update_service
