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

}  // namespace update_service
