#pragma once

#include <optional>
#include <string>

#include "record/UpdatePolicy.h"
#include "wire/QueryHeaders.h"

struct RolloutBucket {
    int number = 0;
    // Where it came from, for the run log.
    std::string origin;
};

// The installation's place in staged rollouts: the policy's when it sets one
// (the file is left alone then); else the one kept in installDir
// (kRolloutBucketFileName); else one
// drawn at random and kept there, so that every later run, in any session,
// sends the same. A damaged file is replaced. The run's claim on installDir
// makes it the file's only writer.
RolloutBucket SettleRolloutBucket(const std::string& installDir, std::optional<int> policyBucket);
