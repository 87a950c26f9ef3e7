/*
 * Turns reports and counts into the values that stores keep, holding no state of its own.
 * CountOutcome is the shared rule for names: CountsOf applies it to each package of one report,
 * AddToTally to a count its caller gives, so both produce the same keys. The rest turn halts into
 * text and back, digest session keys, and work out how an addition shifts a release's figures per
 * network.
 */
#include "server/store/OutcomeStore.h"

#include <algorithm>

#include "encoding/Digest.h"
#include "wire/PackageReport.h"

namespace update_service {

namespace {

// What a package's outcome counts under: the outcome, and a failure's reason too.
std::string ReasonName(const std::string& reason) {
    return reason.empty() ? std::string("other") : reason;
}

// A failure goes in twice, under the outcome and under its reason: 2 failures for "space" add 2 to
// the failed total and 2 to "failed:space".
void CountOutcome(std::map<std::string, std::int64_t>& counts, const std::string& outcome,
                  const std::string& reason, std::int64_t count) {
    counts[outcome] += count;
    if (outcome == outcome_name::kFailed) {
        counts[kFailedPrefix + ReasonName(reason)] += count;
    }
}

}  // namespace

std::vector<std::string> FailureReasons(const ReceivedReport& report) {
    std::vector<std::string> reasons;
    for (const auto& package : report.packages) {
        const std::string reason = ReasonName(package.reason);
        if (package.outcome == outcome_name::kFailed &&
            std::find(reasons.begin(), reasons.end(), reason) == reasons.end()) {
            reasons.push_back(reason);
        }
    }
    return reasons;
}

std::map<std::string, std::int64_t> CountsOf(const ReceivedReport& report) {
    std::map<std::string, std::int64_t> counts;
    for (const auto& package : report.packages) {
        CountOutcome(counts, package.outcome, package.reason, 1);
    }
    if (report.deltaBytesSaved > 0) {
        counts[kDeltaBytesSaved] += static_cast<std::int64_t>(report.deltaBytesSaved);
    }
    return counts;
}

// The reference points into report and lasts no longer than it does. The empty list is tested
// first because all_of is true for one; a report without packages thus gives fromVersion.
const std::string& VersionAfter(const ReceivedReport& report) {
    const bool installed =
        !report.packages.empty() &&
        std::all_of(report.packages.begin(), report.packages.end(),
                    [](const ReceivedReport::Package& p) { return CountsAsInstalled(p.outcome); });
    return installed ? report.toVersion : report.fromVersion;
}

std::string SessionDigest(const std::string& key) {
    return Sha256Hex(key.data(), key.size());
}

void AddToTally(OutcomeStore::Tally& tally, const std::string& release, const std::string& outcome,
                const std::string& reason, std::int64_t count) {
    CountOutcome(tally[release], outcome, reason, count);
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

// Compares with HaltName's own spellings, so that the text of each halt stands in one place.
RolloutOverride::Halt HaltNamed(const std::string& name) {
    for (const auto halt : {RolloutOverride::Halt::Halted, RolloutOverride::Halt::Resumed}) {
        if (name == HaltName(halt)) {
            return halt;
        }
    }
    return RolloutOverride::Halt::None;
}

// Takes the counts after the addition and subtracts to get those before. With 4 installed and 2
// failed now, 1 installation added and 1 failing, the share went from 1/3 to 2/4: shareSum is
// about 0.167 and no network is new.
NetworkChange ChangeOfNetwork(std::int64_t installed, std::int64_t failed, int installations,
                              int failing) {
    const std::int64_t installedBefore = installed - installations;
    const std::int64_t failedBefore = failed - failing;
    const auto share = [](std::int64_t part, std::int64_t whole) {
        // A network without installations has share 0, which also keeps the first addition from
        // dividing by zero.
        return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
    };
    NetworkChange change;
    change.networks = installedBefore == 0 && installed > 0 ? 1 : 0;
    change.failingNetworks = failedBefore == 0 && failed > 0 ? 1 : 0;
    change.shareSum = share(failed, installed) - share(failedBefore, installedBefore);
    return change;
}

}  // namespace update_service
