/*
 * Turns the catalogue's JSON text into a checked Catalogue and works out whom a rollout reaches
 * and when failures exceed its halt rule. ParseCatalogue accepts a list of releases or a single
 * release and passes the parts down to helpers; the first failure ends the parse with the reason
 * in problem. Releases end up newest first and waves in ascending time and share, and both
 * UpdateService and the Rollout methods build on that order. ParseCatalogue sets neither sizes nor
 * manifestDigests: its caller must fill them before a delta chain can be chosen by size or a
 * manifest named.
 */
#include "server/catalogue/Catalogue.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <set>
#include <sstream>

#include "wire/PackageReport.h"
#include "wire/UtcTime.h"
#include "wire/Version.h"

namespace update_service {

namespace {

constexpr double kEveryone = 100;
// Places per percent: the rollout's places are 0 to 999.
constexpr double kPlacesPerPercent = 10;
constexpr char kVersionForm[] =
    "must be a version of letters, digits, '.', '_' and '-', as an updater reports it";

// A version an updater can name in its reports: anything else could never
// be reported on, nor halt by itself.
bool IsReleaseVersion(const Json::Value& version) {
    return version.isString() && IsPlainReportName(version.asString());
}

// Items are appended to list, and those read before a bad one stay in it, so a caller must drop
// the result when this returns false. An empty array is valid.
bool ReadList(const Json::Value& value, std::vector<std::string>& list) {
    if (!value.isArray()) {
        return false;
    }
    for (const auto& item : value) {
        if (!item.isString()) {
            return false;
        }
        list.push_back(item.asString());
    }
    return true;
}

// {"VERSION": ["FILE", ..], ..}; absent is empty. False names the culprit.
bool ReadLists(const Json::Value& value, const std::string& where, const char* what,
               std::map<std::string, std::vector<std::string>>& lists, std::string& problem) {
    // getMemberNames accepts just an object or null, so other types must be turned away first;
    // null has no members and leaves lists empty.
    if (!value.isNull() && !value.isObject()) {
        problem = where + " must map versions to lists of " + what;
        return false;
    }
    for (const auto& version : value.getMemberNames()) {
        // The entry is created even for an empty list, and that matters: "1.0": [] means that
        // version 1.0 has nothing to fetch, whereas a version with no entry gets the release's
        // default packages.
        if (!ReadList(value[version], lists[version])) {
            problem = where + ".\"" + version + "\" must be a list of " + what;
            return false;
        }
    }
    return true;
}

std::optional<double> ReadPercent(const Json::Value& value) {
    // A bool is excluded by name, so that true is not taken for 1 percent.
    if (!value.isNumeric() || value.isBool()) {
        return std::nullopt;
    }
    const double percent = value.asDouble();
    // NaN fails neither range comparison, so isfinite has to catch it. Both 0 and 100 are valid.
    if (!std::isfinite(percent) || percent < 0 || percent > kEveryone) {
        return std::nullopt;
    }
    return percent;
}

// Refuses unknown names, so that a misspelt one is reported instead of ignored: "halt_wen" would
// otherwise leave a rollout without its halt rule. The value must be an object or null, which is
// why callers test isObject first.
bool OnlyMembers(const Json::Value& value, std::initializer_list<const char*> known,
                 const std::string& where, std::string& problem) {
    for (const auto& name : value.getMemberNames()) {
        if (std::none_of(known.begin(), known.end(),
                         [&name](const char* member) { return name == member; })) {
            problem = where + " has \"" + name + "\", which a catalogue does not know";
            return false;
        }
    }
    return true;
}

// Appends to rollout.waves and compares each wave with the last one there, so the rollout must
// come in without waves.
bool ReadWaves(const Json::Value& value, const std::string& where, Rollout& rollout,
               std::string& problem) {
    if (!value.isArray() || value.empty()) {
        problem = where + " must be a list of waves {\"from\": TIME, \"percent\": NUMBER}";
        return false;
    }
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        const std::string at = where + "[" + std::to_string(i) + "]";
        const Json::Value& wave = value[i];
        if (!wave.isObject() || !OnlyMembers(wave, {"from", "percent"}, at, problem)) {
            // An empty problem means that the wave was no object; otherwise OnlyMembers has
            // already named the unknown member, and its message is kept. This works because
            // problem is empty until something fails, and the same pattern in the other readers
            // needs that too.
            problem =
                problem.empty() ? at + " must be {\"from\": TIME, \"percent\": NUMBER}" : problem;
            return false;
        }
        const auto from =
            wave["from"].isString() ? ParseUtcTime(wave["from"].asString()) : std::nullopt;
        if (!from) {
            problem = at + ".from must be a time in UTC such as \"2026-12-20T08:00:00Z\"";
            return false;
        }
        const auto percent = ReadPercent(wave["percent"]);
        if (!percent) {
            problem = at + ".percent must be a number from 0 to 100";
            return false;
        }
        // Start times must strictly ascend, because PercentAt takes the last wave that has begun.
        if (!rollout.waves.empty() && *from <= rollout.waves.back().from) {
            problem = at + " must begin after the wave before it";
            return false;
        }
        // An equal share passes, a smaller one does not: 10 then 25 is accepted, 25 then 10
        // refused. Places are filled from 0 upwards, so a growing share keeps those already
        // reached.
        if (!rollout.waves.empty() && *percent < rollout.waves.back().percent) {
            problem = at + " would take the release away from some who had it";
            return false;
        }
        rollout.waves.push_back({*from, *percent});
    }
    return true;
}

// A whole number from 1 on, else none.
std::optional<std::int64_t> ReadCount(const Json::Value& value) {
    // Both 5 and 5.0 read as 5; 2.5, 0, true and a missing member give none.
    if (!value.isIntegral() || value.isBool() || value.asInt64() < 1) {
        return std::nullopt;
    }
    return value.asInt64();
}

bool ReadHaltRule(const Json::Value& value, const std::string& where, Rollout& rollout,
                  std::string& problem) {
    if (!value.isObject() ||
        !OnlyMembers(value, {"failed_percent", "min_reports", "min_networks", "by_network"}, where,
                     problem)) {
        problem = problem.empty() ? where +
                                        " must be {\"failed_percent\": NUMBER, "
                                        "\"min_reports\": NUMBER}"
                                  : problem;
        return false;
    }
    // The rule is built apart and stored at the end, so a failure on the way leaves
    // rollout.haltWhen untouched.
    Rollout::HaltRule rule;
    const auto percent = ReadPercent(value["failed_percent"]);
    if (!percent) {
        problem = where + ".failed_percent must be a number from 0 to 100";
        return false;
    }
    rule.failedPercent = *percent;
    const auto reports = ReadCount(value["min_reports"]);
    if (!reports) {
        problem = where + ".min_reports must be a whole number from 1 on";
        return false;
    }
    rule.minReports = *reports;
    const Json::Value& byNetwork = value["by_network"];
    if (!byNetwork.isNull() && !byNetwork.isBool()) {
        problem = where + ".by_network must be true or false";
        return false;
    }
    // Counting by network is the default: a missing or null member means true, and just an
    // explicit false switches to counting reports.
    rule.byNetwork = byNetwork.isNull() || byNetwork.asBool();
    // When the member is left out, minNetworks keeps the default of HaltRule. An explicit null is
    // a member, and ReadCount refuses it.
    if (value.isMember("min_networks")) {
        const auto networks = ReadCount(value["min_networks"]);
        if (!networks) {
            problem = where + ".min_networks must be a whole number from 1 on";
            return false;
        }
        if (!rule.byNetwork) {
            problem = where + ".min_networks counts nothing when by_network is false";
            return false;
        }
        rule.minNetworks = *networks;
    }
    rollout.haltWhen = rule;
    return true;
}

bool ReadRollout(const Json::Value& value, const std::string& where, Rollout& rollout,
                 std::string& problem) {
    // Without a rollout the release goes to everyone: one wave that began at second 0 with 100
    // percent.
    if (value.isNull()) {
        rollout.waves = {{0, kEveryone}};
        return true;
    }
    if (!value.isObject() ||
        !OnlyMembers(value, {"percent", "waves", "halted", "halt_when"}, where, problem)) {
        problem = problem.empty() ? where + " must be an object" : problem;
        return false;
    }
    const bool hasPercent = value.isMember("percent");
    // The two are equal when both members are present or both are missing, and either case is
    // refused.
    if (hasPercent == value.isMember("waves")) {
        problem = where + " must have either \"percent\" or \"waves\"";
        return false;
    }
    if (hasPercent) {
        const auto percent = ReadPercent(value["percent"]);
        if (!percent) {
            problem = where + ".percent must be a number from 0 to 100";
            return false;
        }
        // A plain percentage becomes a single wave from second 0, so PercentAt needs no case of
        // its own for it.
        rollout.waves = {{0, *percent}};
    } else if (!ReadWaves(value["waves"], where + ".waves", rollout, problem)) {
        return false;
    }
    const Json::Value& halted = value["halted"];
    if (!halted.isNull() && !halted.isBool()) {
        problem = where + ".halted must be true or false";
        return false;
    }
    // A missing member reads as null, and asBool makes false of that.
    rollout.halted = halted.asBool();
    return value.isMember("halt_when")
               ? ReadHaltRule(value["halt_when"], where + ".halt_when", rollout, problem)
               : true;
}

// The file name of the release's signed manifest, when the catalogue names one.
bool ReadManifestName(const Json::Value& manifest, const std::string& where, Release& release,
                      std::string& problem) {
    // An empty name is refused, so that an empty release.manifest can mean that there is none, as
    // UpdateService::Update takes it.
    if (!manifest.isNull() && (!manifest.isString() || manifest.asString().empty())) {
        problem = where + " must be the file name of the release's signed manifest";
        return false;
    }
    release.manifest = manifest.isString() ? manifest.asString() : "";
    return true;
}

bool ReadRelease(const Json::Value& value, const std::string& where, Release& release,
                 std::string& problem) {
    if (!value.isObject() ||
        !OnlyMembers(value, {"version", "packages", "default", "deltas", "rollout", "manifest"},
                     where, problem)) {
        problem = problem.empty() ? where + " must be an object" : problem;
        return false;
    }
    const Json::Value& version = value["version"];
    if (!IsReleaseVersion(version)) {
        problem = where + ".version " + kVersionForm;
        return false;
    }
    release.version = version.asString();
    // The version is read first so that later messages can name it, as in "releases[0]
    // (2.1.0).packages must map versions to lists of package files".
    const std::string at = where + " (" + release.version + ")";
    if (!ReadLists(value["packages"], at + ".packages", "package files", release.packages,
                   problem) ||
        !ReadLists(value["deltas"], at + ".deltas", "delta packages", release.deltas, problem)) {
        return false;
    }
    if (!value["default"].isNull() && !ReadList(value["default"], release.defaultPackages)) {
        problem = at + ".default must be a list of package files";
        return false;
    }
    if (!ReadManifestName(value["manifest"], at + ".manifest", release, problem)) {
        return false;
    }
    return ReadRollout(value["rollout"], at + ".rollout", release.rollout, problem);
}

// The form of one release for everyone, as catalogues had it before rollouts.
bool ReadSingleRelease(const Json::Value& root, Catalogue& catalogue, std::string& problem) {
    // A catalogue with neither "releases" nor "latest_version" ends up here too, and is refused
    // because null is no version.
    const Json::Value& latest = root["latest_version"];
    if (!IsReleaseVersion(latest)) {
        problem = std::string("\"latest_version\" ") + kVersionForm;
        return false;
    }
    Release release;
    release.version = latest.asString();
    release.rollout.waves = {{0, kEveryone}};
    if (!ReadLists(root["packages"], "\"packages\"", "package files", release.packages, problem) ||
        !ReadLists(root["deltas"], "\"deltas\"", "delta packages", release.deltas, problem)) {
        return false;
    }
    if (!root["default"].isNull() && !ReadList(root["default"], release.defaultPackages)) {
        problem = "\"default\" must be a list of package files";
        return false;
    }
    if (!ReadManifestName(root["manifest"], "\"manifest\"", release, problem)) {
        return false;
    }
    // The result is a list of one, so the code that picks a release need not know which form the
    // catalogue had.
    catalogue.releases.push_back(std::move(release));
    return true;
}

bool ReadReleases(const Json::Value& releases, Catalogue& catalogue, std::string& problem) {
    if (!releases.isArray() || releases.empty()) {
        problem = "\"releases\" must be a list of releases";
        return false;
    }
    for (Json::ArrayIndex i = 0; i < releases.size(); ++i) {
        Release release;
        if (!ReadRelease(releases[i], "releases[" + std::to_string(i) + "]", release, problem)) {
            return false;
        }
        catalogue.releases.push_back(std::move(release));
    }
    // Newest first: UpdateService::ReleaseFor returns the first release that fits and relies on
    // this order.
    std::stable_sort(catalogue.releases.begin(), catalogue.releases.end(),
                     [](const Release& a, const Release& b) {
                         return CompareVersions(a.version, b.version) > 0;
                     });
    // 2.10 and 2.10.0 are one version.
    const auto twice = std::adjacent_find(catalogue.releases.begin(), catalogue.releases.end(),
                                          [](const Release& a, const Release& b) {
                                              return CompareVersions(a.version, b.version) == 0;
                                          });
    if (twice != catalogue.releases.end()) {
        problem = "release " + std::next(twice)->version + " is listed twice";
        return false;
    }
    return true;
}

}  // namespace

double Rollout::HaltRule::FailingPercent(const InstallationCounts& counts) const {
    // By network, each network weighs the same however many reports it sent: a share sum of 1.5
    // over 4 networks is 37.5 percent. By reports, 5 failed of 20 are 25 percent. With nothing
    // counted the result is 0, not a division by zero.
    if (byNetwork) {
        return counts.networks > 0
                   ? kEveryone * counts.failingShareSum / static_cast<double>(counts.networks)
                   : 0;
    }
    return counts.reports > 0 ? kEveryone * static_cast<double>(counts.failed) /
                                    static_cast<double>(counts.reports)
                              : 0;
}

// More than the percentage, and never on fewer reports (or failing
// networks) than asked for. The sum of the networks' shares is kept as
// each report changes one, so it may stray from the exact sum by a rounding
// error: a share within that of the percentage is not taken as above it.
bool Rollout::HaltRule::Exceeded(const InstallationCounts& counts) const {
    constexpr double kRounding = 1e-9;
    // Without a failure the rule never trips, even with failedPercent at 0.
    if (counts.reports < minReports || counts.reports == 0 || counts.failed == 0) {
        return false;
    }
    // Both conditions must hold: a high percentage from fewer failing networks than minNetworks
    // does not trip the rule.
    if (byNetwork) {
        return counts.failingNetworks >= minNetworks &&
               FailingPercent(counts) > failedPercent + kRounding;
    }
    // Multiplied out instead of divided, so no quotient gets rounded. At 25 percent, 5 failed of
    // 20 compare 500 with 500 and do not exceed; 6 of 20 compare 600 with 500 and do.
    return static_cast<double>(counts.failed) * kEveryone >
           failedPercent * static_cast<double>(counts.reports);
}

double Rollout::PercentAt(std::int64_t now) const {
    double percent = 0;
    // Later waves overwrite earlier ones. With 10 percent from 100 and 50 percent from 200, the
    // result is 0 at 99, 10 at 100 and 50 at 250.
    for (const Wave& wave : waves) {
        if (wave.from <= now) {
            percent = wave.percent;
        }
    }
    return percent;
}

bool Rollout::Reaches(std::optional<int> bucket, std::int64_t now) const {
    // A halt outranks the waves, even one at 100 percent.
    if (halted) {
        return false;
    }
    const double percent = PercentAt(now);
    // An updater without a place cannot be counted into a part of the installations, so it waits
    // for the full 100 percent.
    if (!bucket) {
        return percent >= kEveryone;
    }
    // To the nearest tenth of a percent, the size of one place: 0.1 % is
    // place 0, 33.33 % the places below 333.
    return *bucket < std::llround(percent * kPlacesPerPercent);
}

std::optional<Catalogue> ParseCatalogue(const std::string& json, std::string& problem) {
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::istringstream text(json);
    std::string errors;
    bool parsed = false;
    try {
        parsed = Json::parseFromStream(builder, text, &root, &errors);
    } catch (const std::exception& error) {  // jsoncpp throws past its nesting limit
        errors = error.what();
    }
    // An array or a bare value parses well but has no members to read, so it is refused along with
    // broken text.
    if (!parsed || !root.isObject()) {
        problem = "not a JSON object " + errors;
        return std::nullopt;
    }
    Catalogue catalogue;
    const Json::Value& notice = root["notice"];
    if (!notice.isNull() && !notice.isString()) {
        problem = "\"notice\" must be a text";
        return std::nullopt;
    }
    catalogue.notice = notice.isString() ? notice.asString() : "";
    // Membership is asked before these members are read: on a value that is not const, [] adds a
    // missing member as null, and isMember would then find it.
    if (root.isMember("releases") && root.isMember("latest_version")) {
        problem = "a catalogue has either \"releases\" or \"latest_version\", not both";
        return std::nullopt;
    }
    const bool read = root.isMember("releases") ? ReadReleases(root["releases"], catalogue, problem)
                                                : ReadSingleRelease(root, catalogue, problem);
    if (!read) {
        return std::nullopt;
    }
    return catalogue;
}

std::vector<std::string> PackageFiles(const Catalogue& catalogue) {
    // The set lists a file once even when several versions or releases share it, and returns the
    // names sorted. Manifest names are not among them.
    std::set<std::string> files;
    for (const Release& release : catalogue.releases) {
        files.insert(release.defaultPackages.begin(), release.defaultPackages.end());
        // The braces copy both maps, and the copies last as long as this loop.
        for (const auto& lists : {release.packages, release.deltas}) {
            for (const auto& entry : lists) {
                files.insert(entry.second.begin(), entry.second.end());
            }
        }
    }
    return {files.begin(), files.end()};
}

}  // namespace update_service
