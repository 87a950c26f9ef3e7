#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Policy.h"
#include "wire/QueryHeaders.h"

// How requests reach the network when an organisation's policy says so; by
// default the user's own settings.
enum class ProxyMode { UserSettings, Direct, System, Fixed };

// What an organisation's policy asks of the updater, read once at the start
// of a run. Every field keeps its default where no valid value is set.
struct UpdatePolicy {
    // UpdateDefault: 0 turns updates off (no query, no download).
    bool updatesEnabled = true;
    // TargetVersionPrefix, such as "2.0.": only releases inside it install.
    std::string targetVersionPrefix;
    // AllowDeltas: 0, and the updater does not ask for delta packages.
    bool allowDeltas = true;
    // RollbackToTargetVersion: 1, and a pin below the installed version puts
    // the pinned release back, when the vendor signed it; by default such a
    // pin installs nothing.
    bool rollbackToTargetVersion = false;
    // ProxyMode ("direct", "system", "fixed"), with ProxyServer and
    // ProxyBypassList for "fixed"; they win over the user's settings.
    ProxyMode proxyMode = ProxyMode::UserSettings;
    std::string proxyServer;
    std::string proxyBypassList;
    // RolloutBucket: the installation's place in staged rollouts, so that
    // administrators can plan waves.
    std::optional<int> rolloutBucket;
    // BackgroundFetchOnMetered: 1, and a background fetch goes on over a
    // metered, roaming or capped connection too; by default it waits.
    bool backgroundFetchOnMetered = false;
    // MeteredForegroundLimitMB: set, and a release the run would fetch at
    // once, with the download window, waits for a connection that is not
    // metered unless its packages are smaller than this many MiB (0: every
    // release waits); not set, such a fetch goes on whatever it costs.
    std::optional<std::uint32_t> meteredForegroundLimitMiB;

    // A line for the run log: the policy in effect.
    std::string Describe() const;
};

// The policy from the values set for the machine and for the user: a valid
// machine value wins over the user's. A value of the wrong type, out of
// range or unknown is ignored, and notes gets a line saying so.
UpdatePolicy InterpretPolicy(const std::map<std::string, platform::PolicyValue>& machine,
                             const std::map<std::string, platform::PolicyValue>& user,
                             std::vector<std::string>& notes);
