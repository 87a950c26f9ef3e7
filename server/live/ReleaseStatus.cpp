/*
 * Joins the catalogue's releases with what the store counted about them, and renders the result as
 * terminal lines or as JSON. StatusOf works in two passes: it first makes the list, from the
 * catalogue and then from further versions in the tally, and only then fills in the figures. The
 * rollout's wording rests on LayOver, applied to a copy, so the catalogue passed in stays as it
 * was. StatusText and StatusJson work from the finished list alone and ask the store nothing; both
 * take an empty haltRule to mean there is no rule to show.
 */
#include "server/live/ReleaseStatus.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>

#include "server/live/RolloutInForce.h"
#include "wire/PackageReport.h"
#include "wire/UtcTime.h"

namespace update_service {

namespace {

// %g drops trailing zeros, so 50.0 becomes "50 %" and 12.5 becomes "12.5 %"; the doubled sign in
// the format prints one.
std::string Percent(double percent) {
    char text[32];
    std::snprintf(text, sizeof(text), "%g %%", percent);
    return text;
}

// "by NAME at TIME" of an override.
std::string ByWhom(const RolloutOverride& override) {
    return "by " + override.by + " at " + FormatUtcTime(override.at);
}

// The order of the checks decides the wording: an override is told first, even where the service
// also halted the release. After a resume, for instance, the text is "resumed by hand" and the
// self-halt's reason is not shown.
std::string RolloutText(const Release& release, const std::map<std::string, SelfHalt>& halts,
                        const std::map<std::string, RolloutOverride>& overrides, std::int64_t now) {
    const auto found = overrides.find(release.version);
    const RolloutOverride* override = found != overrides.end() ? &found->second : nullptr;
    const auto halt = halts.find(release.version);
    Rollout rollout = release.rollout;
    // Must come before the percentage is taken, as an override's percentage replaces the
    // catalogue's waves.
    LayOver(rollout, halt != halts.end(), override);
    const std::string percent = Percent(rollout.PercentAt(now));
    if (override != nullptr) {
        switch (override->halt) {
            case RolloutOverride::Halt::Halted:
                return "halted by hand at " + percent + ", " + ByWhom(*override);
            case RolloutOverride::Halt::Resumed:
                return percent + ", resumed by hand " + ByWhom(*override);
            case RolloutOverride::Halt::None:
                return percent + ", set by hand " + ByWhom(*override);
        }
    }
    if (halt != halts.end()) {
        return "halted by itself at " + percent + ", at " + FormatUtcTime(halt->second.at) + ": " +
               halt->second.why;
    }
    // With neither an override nor a self-halt left, halted can only be the catalogue's own
    // setting.
    return rollout.halted ? "halted at " + percent : percent;
}

// Expects a status whose installs are still 0, because they are summed up here while the other
// figures are assigned.
void Fill(ReleaseStatus& status, const std::map<std::string, std::int64_t>& counts) {
    const auto count = [&counts](const std::string& name) {
        // An outcome that was never counted has no entry, which reads as 0; find also leaves the
        // const map unchanged.
        const auto found = counts.find(name);
        return found != counts.end() ? found->second : 0;
    };
    for (const PackageReport::Outcome installed : kInstalledOutcomes) {
        status.installs += count(OutcomeName(installed));
    }
    status.deltaFallbacks = count(outcome_name::kDeltaFellBack);
    status.cancels = count(outcome_name::kCancelled);
    status.reverts = count(outcome_name::kReverted);
    status.deltaBytesSaved = count(kDeltaBytesSaved);
    const std::string failed = kFailedPrefix;
    const std::string failing = kFailingInstallationsPrefix;
    for (const auto& [name, number] : counts) {
        // rfind with position 0 can match only at the start, so this is a prefix test. What
        // follows the prefix is the reason, used as the key.
        if (name.rfind(failed, 0) == 0) {
            status.failures[name.substr(failed.size())] = number;
        } else if (name.rfind(failing, 0) == 0) {
            status.failingInstallations[name.substr(failing.size())] = number;
        }
    }
}

}  // namespace

// The store calls share one problem and none of them ends the function early, so a list comes back
// even after a failure. Callers have to look at problem before they rely on the figures.
std::vector<ReleaseStatus> StatusOf(const Catalogue& catalogue, OutcomeStore& store,
                                    std::int64_t now, std::string& problem) {
    const auto halts = store.Halts(problem);
    const auto overrides = store.Overrides(problem);
    const auto offers = store.Offers(problem);
    const auto tally = store.Count(problem);
    std::vector<ReleaseStatus> releases;
    for (const Release& release : catalogue.releases) {
        ReleaseStatus status;
        status.version = release.version;
        status.rollout = RolloutText(release, halts, overrides, now);
        releases.push_back(std::move(status));
    }
    // Versions with outcomes but no catalogue entry go after the catalogue's, which keeps the
    // catalogue's order at the front.
    for (const auto& entry : tally) {
        const std::string& version = entry.first;
        const bool listed =
            std::any_of(releases.begin(), releases.end(),
                        [&](const ReleaseStatus& s) { return s.version == version; });
        if (!listed) {
            ReleaseStatus status;
            status.version = version;
            status.rollout = "not in the catalogue";
            releases.push_back(std::move(status));
        }
    }
    // Runs once the list is complete, so catalogued and uncatalogued versions get their figures
    // the same way. A version without offers or outcomes keeps zeros there.
    for (ReleaseStatus& status : releases) {
        const auto offered = offers.find(status.version);
        status.offers = offered != offers.end() ? offered->second : 0;
        const auto counts = tally.find(status.version);
        if (counts != tally.end()) {
            Fill(status, counts->second);
        }
        // One further store call per listed version; the same result feeds both the printed counts
        // and the rule's percentage below, so the two agree.
        const auto reports = store.CountReports(status.version, problem);
        status.reports = reports.reports;
        status.failedReports = reports.failed;
        status.networks = reports.networks;
        status.failingNetworks = reports.failingNetworks;
        // A version outside the catalogue matches nothing here, so its haltRule stays empty and
        // both renderings leave the rule out.
        for (const Release& release : catalogue.releases) {
            if (release.version == status.version && release.rollout.haltWhen) {
                status.haltRule = HaltRuleText(*release.rollout.haltWhen);
                status.ruleFailingPercent = release.rollout.haltWhen->FailingPercent(reports);
            }
        }
    }
    return releases;
}

// With failedPercent 5, byNetwork false and minReports 50 this gives "more than 5 % of
// installations failing, each installation weighed alike, of 50 installations or more".
std::string HaltRuleText(const Rollout::HaltRule& rule) {
    const std::string failing = "more than " + Percent(rule.failedPercent) +
                                " of installations failing, each " +
                                (rule.byNetwork ? "network" : "installation") + " weighed alike, ";
    // The minimum of networks is worded only for a rule that weighs by network.
    const std::string networks =
        rule.byNetwork ? "in " + std::to_string(rule.minNetworks) + " networks or more, " : "";
    return failing + networks + "of " + std::to_string(rule.minReports) + " installations or more";
}

std::string StatusText(const std::vector<ReleaseStatus>& releases) {
    std::string text;
    for (const ReleaseStatus& status : releases) {
        // Counts of 2 for "a" and 1 for "b" become "a 2, b 1", in the map's key order; an empty
        // map becomes "none", so the line never ends in a bare colon.
        const auto byReason = [](const std::map<std::string, std::int64_t>& counts) {
            std::string listed;
            for (const auto& [reason, count] : counts) {
                listed += (listed.empty() ? "" : ", ") + reason + " " + std::to_string(count);
            }
            return listed.empty() ? std::string("none") : listed;
        };
        text += "release " + status.version + ": " + status.rollout + "\n";
        text += "  offers " + std::to_string(status.offers) + ", installs " +
                std::to_string(status.installs) + " (delta fallbacks " +
                std::to_string(status.deltaFallbacks) + "), cancels " +
                std::to_string(status.cancels) + ", reverts " + std::to_string(status.reverts) +
                "\n";
        text += "  failures: " + byReason(status.failures) + "\n";
        text +=
            "  installations failing, by reason: " + byReason(status.failingInstallations) + "\n";
        text += "  installations reporting " + std::to_string(status.reports) + ", " +
                std::to_string(status.failedReports) + " of them a failure\n";
        text += "  networks reporting " + std::to_string(status.networks) + ", " +
                std::to_string(status.failingNetworks) + " of them with a failure\n";
        if (!status.haltRule.empty()) {
            char failing[32];
            // Rounded to one decimal for reading, 33.333 as "33.3 %"; the JSON carries the
            // unrounded number.
            std::snprintf(failing, sizeof(failing), "%.1f %%", status.ruleFailingPercent);
            text += "  halt rule: " + status.haltRule + "; failing now " + failing + "\n";
        }
        text += "  deltas saved " + std::to_string(status.deltaBytesSaved) + " bytes\n";
    }
    return text;
}

std::string StatusJson(const std::vector<ReleaseStatus>& releases) {
    Json::Value root;
    // Set as an array beforehand, so that no releases at all still gives [] for a reader that
    // iterates over it.
    root["releases"] = Json::Value(Json::arrayValue);
    for (const ReleaseStatus& status : releases) {
        Json::Value release;
        release["version"] = status.version;
        release["rollout"] = status.rollout;
        // The cast names JsonCpp's own 64-bit type; passing std::int64_t directly could be
        // ambiguous among Json::Value's integer constructors, depending on the platform.
        release["offers"] = static_cast<Json::Int64>(status.offers);
        release["installs"] = static_cast<Json::Int64>(status.installs);
        release["delta_fallbacks"] = static_cast<Json::Int64>(status.deltaFallbacks);
        release["cancels"] = static_cast<Json::Int64>(status.cancels);
        release["reverts"] = static_cast<Json::Int64>(status.reverts);
        // Made an object first, so a release without failures shows {} and the key is there either
        // way.
        release["failures"] = Json::Value(Json::objectValue);
        for (const auto& [reason, count] : status.failures) {
            release["failures"][reason] = static_cast<Json::Int64>(count);
        }
        release["failing_installations"] = Json::Value(Json::objectValue);
        for (const auto& [reason, count] : status.failingInstallations) {
            release["failing_installations"][reason] = static_cast<Json::Int64>(count);
        }
        release["delta_bytes_saved"] = static_cast<Json::Int64>(status.deltaBytesSaved);
        release["reports"] = static_cast<Json::Int64>(status.reports);
        release["failed_reports"] = static_cast<Json::Int64>(status.failedReports);
        release["networks"] = static_cast<Json::Int64>(status.networks);
        release["failing_networks"] = static_cast<Json::Int64>(status.failingNetworks);
        // Without a rule both keys are absent, not empty or 0, so a reader can tell "no rule" from
        // "nothing failing".
        if (!status.haltRule.empty()) {
            release["halt_rule"] = status.haltRule;
            release["rule_failing_percent"] = status.ruleFailingPercent;
        }
        root["releases"].append(release);
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    // writeString ends without a line break, hence the one added.
    return Json::writeString(writer, root) + "\n";
}

}  // namespace update_service
