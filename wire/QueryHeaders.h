#pragma once

#include <optional>
#include <string>

// The request headers by which an update query tells the service more of its
// updater than the signed form does. A service without them ignores them.

// An installation's place in staged rollouts runs from 0 to
// kRolloutBuckets - 1; a release rolled out to p % reaches the places below
// p * 10.
inline constexpr int kRolloutBuckets = 1000;

// The installation's place in staged rollouts: a number only, never anything
// that tells installations apart.
inline constexpr char kRolloutBucketHeader[] = "X-Autoupdate-Rollout-Bucket";

// The organisation's version pin, such as "2.0.", so that a service can
// answer with the newest release inside it.
inline constexpr char kTargetVersionPrefixHeader[] = "X-Autoupdate-Target-Version-Prefix";

// An updater that installs delta packages says so with this header; a
// service sends deltas to no other.
inline constexpr char kDeltaCapabilityName[] = "X-Autoupdate-Delta";
inline constexpr char kDeltaCapabilityValue[] = "zstd-patch-from";

// The place a rollout header, or the file the updater keeps it in, names:
// digits, then at most a line end.
std::optional<int> ParseRolloutBucket(const std::string& text);
