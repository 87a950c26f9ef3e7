#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/catalogue/Catalogue.h"
#include "server/store/OutcomeStore.h"

namespace update_service {

// What the vendor sees of one release: its rollout as it stands and what
// the clients made of it.
struct ReleaseStatus {
    std::string version;
    // "50 %", "halted at 50 %", "halted by itself at 100 %, at TIME: why"; by hand,
    // "halted by hand at 50 %, by NAME at TIME", "50 %, resumed by hand by
    // NAME at TIME" or "20 %, set by hand by NAME at TIME"; or "not in the
    // catalogue" for one the store still counts.
    std::string rollout;
    std::int64_t offers = 0;
    // Packages installed, whole or as a delta (fallbacks included).
    std::int64_t installs = 0;
    std::int64_t deltaFallbacks = 0;
    std::int64_t cancels = 0;
    // Packages put back after the client's first start failed.
    std::int64_t reverts = 0;
    // Failed package outcomes, and the installations that reported a
    // failed package, each once, by reason.
    std::map<std::string, std::int64_t> failures;
    std::map<std::string, std::int64_t> failingInstallations;
    // What the deltas that applied saved against the whole packages.
    std::int64_t deltaBytesSaved = 0;
    // The installations that reported, and those of them that reported a
    // failure, each once however often it reported ("reports" and
    // "failed_reports" in JSON, as before installations were told apart).
    std::int64_t reports = 0;
    std::int64_t failedReports = 0;
    // The networks they reported from, and those with a failing one.
    std::int64_t networks = 0;
    std::int64_t failingNetworks = 0;
    // The rule that halts the release by itself, in words, and the failing
    // percentage as that rule reckons it; empty and 0 without a rule.
    std::string haltRule;
    double ruleFailingPercent = 0;
};

// A halt rule in words: "more than 5 % of installations failing, each
// network weighed alike, in 5 networks or more, of 50 installations or
// more".
std::string HaltRuleText(const Rollout::HaltRule& rule);

// Every release of the catalogue, newest first, then those only the store
// knows; what the store holds, at now.
std::vector<ReleaseStatus> StatusOf(const Catalogue& catalogue, OutcomeStore& store,
                                    std::int64_t now, std::string& problem);

// A block of lines per release, for a terminal.
std::string StatusText(const std::vector<ReleaseStatus>& releases);
// {"releases": [{"version", "rollout", "offers", "installs", "delta_fallbacks",
//   "cancels", "reverts", "failures": {REASON: N}, "failing_installations":
//   {REASON: N}, "delta_bytes_saved", "reports",
//   "failed_reports", "networks", "failing_networks", and with a rule "halt_rule"
//   and "rule_failing_percent"}, ..]}
std::string StatusJson(const std::vector<ReleaseStatus>& releases);

}  // namespace update_service
