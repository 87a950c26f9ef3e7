#pragma once

#include "server/catalogue/Catalogue.h"
#include "server/store/OutcomeStore.h"

namespace update_service {

// The rollout in force: the catalogue's, halted when the service halted the
// release by itself, with the release manager's override laid over both. A
// resume ends either halt; a percentage replaces the waves.
void LayOver(Rollout& rollout, bool haltedByItself, const RolloutOverride* override);

}  // namespace update_service
