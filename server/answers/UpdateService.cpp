/*
 * Answers the clock, update and report requests from a catalogue held in memory, with the time
 * passed in by the caller. Update and Report both go through CheckSigned first, which either
 * returns a finished refusal or fills the form's fields. Update then lets ReleaseFor choose a
 * release and PackagesFor choose between its full packages and a delta chain, with SizeOf as the
 * measure. DeltaBytesSaved repeats that comparison later for a report. The public methods are
 * const and change no member.
 */
#include "server/answers/UpdateService.h"

#include <json/json.h>

#include <algorithm>
#include <sstream>

#include "wire/JsonAnswer.h"
#include "wire/PackageReport.h"
#include "wire/Product.h"
#include "wire/SignedForm.h"
#include "wire/UpdateAnswer.h"
#include "wire/Version.h"

namespace update_service {

namespace {

// The outcome codes the service answers with; 0 is an answer.
constexpr int kUnsigned = 400;
constexpr int kUnknownAppKey = 401;
constexpr int kBadSignature = 403;
constexpr int kUnknownClient = 404;
constexpr int kOutsideClockWindow = 408;
constexpr int kMalformedReport = 422;

// The reason goes out twice, in the log's field and in the JSON message. The two empty texts are
// offered and manifest: a refusal offers nothing.
Outcome Refusal(int code, std::int64_t now, const std::string& reason) {
    return {code, reason, json_answer::Write(code, now, Json::Value(), reason), "", ""};
}

}  // namespace

std::map<std::string, std::string> ParseCredentials(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string appKey, secret;
        // A line with fewer than two words is skipped, and words after the second are ignored. For
        // an appkey listed twice the later line wins: "a s1" and then "a s2" leave s2.
        if (words >> appKey >> secret && appKey[0] != '#') {
            keys[appKey] = secret;
        }
    }
    return keys;
}

UpdateService::UpdateService(Catalogue catalogue, std::map<std::string, std::string> keys,
                             std::int64_t clockWindow, std::string packageBaseUrl)
    : catalogue_(std::move(catalogue)),
      keys_(std::move(keys)),
      clockWindow_(clockWindow),
      packageBaseUrl_(std::move(packageBaseUrl)) {}

Outcome UpdateService::Clock(std::int64_t now) const {
    return {0, "", json_answer::Write(0, now, Json::Value(), ""), "", ""};
}

// The refusal, or none with the signed fields in fields.
std::optional<Outcome> UpdateService::CheckSigned(
    const std::string& body, std::int64_t now, std::map<std::string, std::string>& fields) const {
    // The signature comes first, so that the client and the time are judged on fields that a
    // holder of the secret has signed.
    switch (CheckSignedForm(body, keys_, fields)) {
        case SignedFormCheck::Unsigned:
            return Refusal(kUnsigned, now, "unsigned request");
        case SignedFormCheck::UnknownAppKey:
            return Refusal(kUnknownAppKey, now, "unknown appkey");
        case SignedFormCheck::BadSignature:
            return Refusal(kBadSignature, now, "bad signature");
        case SignedFormCheck::Signed:
            break;
    }
    // Reading with [] turns a missing field into an empty text, so a form without a client is
    // refused here and one without a timestamp fails to parse below.
    if (fields[form_field::kClientId] != product::kEdition) {
        return Refusal(kUnknownClient, now, "unknown client_id");
    }
    std::int64_t timestamp = 0;
    std::istringstream number(fields[form_field::kTimestamp]);
    // The distance in unsigned arithmetic, which cannot overflow.
    const auto distance = [now](std::int64_t t) {
        return t > now ? static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(now)
                       : static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(t);
    };
    // Having to reach the end of the text refuses "1000x", which would otherwise read as 1000.
    // With a window of 300 and now at 1000, the timestamps 700 to 1300 pass.
    if (!(number >> timestamp) || !number.eof() ||
        distance(timestamp) > static_cast<std::uint64_t>(clockWindow_)) {
        return Refusal(kOutsideClockWindow, now, "timestamp outside the clock window");
    }
    return std::nullopt;
}

Outcome UpdateService::Update(const std::string& body, std::int64_t now,
                              const QueryTraits& traits) const {
    std::map<std::string, std::string> fields;
    if (auto refusal = CheckSigned(body, now, fields)) {
        return *refusal;
    }
    const std::string& installed = fields[form_field::kVersion];
    const Release* release = ReleaseFor(traits, now);
    // An equal version compares as 0 and stays on offer, packages included. No other release is
    // tried after this one is dropped: the list runs from newest to oldest, so the rest are older
    // still.
    if (release != nullptr && CompareVersions(release->version, installed) < 0) {
        release = nullptr;  // never back to an older release
    }
    UpdateAnswer answer;
    // With nothing for it, the updater hears that its own version is current.
    answer.lastVersion = release != nullptr ? release->version : installed;
    // A notice takes the place of the packages: the answer still names the version, but the
    // outcome's offered and manifest stay empty.
    if (!catalogue_.notice.empty()) {
        answer.askType = UpdateAnswer::kNotice;
        answer.askTip = catalogue_.notice;
        return {0, "", json_answer::Write(0, now, UpdateAnswerData(answer), ""), "", ""};
    }
    answer.askType = UpdateAnswer::kPackages;
    if (release != nullptr) {
        std::vector<std::string> addresses;
        for (const std::string& name : PackagesFor(*release, installed, traits.acceptsDeltas)) {
            addresses.push_back(packageBaseUrl_ + "/update/" + name);
        }
        answer.sections = JoinSections(addresses);
    }
    const Json::Value data = UpdateAnswerData(answer);
    Outcome outcome{0, "", json_answer::Write(0, now, data, ""),
                    release != nullptr ? release->version : "", ""};
    // A manifest without a known digest is left out altogether, because the header's form needs
    // both the address and the digest.
    if (release != nullptr && !release->manifest.empty()) {
        const auto digest = catalogue_.manifestDigests.find(release->manifest);
        if (digest != catalogue_.manifestDigests.end()) {
            outcome.manifest =
                packageBaseUrl_ + "/update/" + release->manifest + " " + digest->second;
        }
    }
    return outcome;
}

// This fills report from the form alone; it sets neither deltaBytesSaved nor network, which are
// left to the caller.
Outcome UpdateService::Report(const std::string& body, std::int64_t now,
                              ReceivedReport& report) const {
    std::map<std::string, std::string> fields;
    if (auto refusal = CheckSigned(body, now, fields)) {
        return *refusal;
    }
    if (!ReadReportForm(fields, report)) {
        return Refusal(kMalformedReport, now, "not an outcome report");
    }
    return {0, "", json_answer::Write(0, now, Json::Value(), ""), "", ""};
}

// The newest release inside the pin that reaches the updater's place.
const Release* UpdateService::ReleaseFor(const QueryTraits& traits, std::int64_t now) const {
    // The first match is the newest because ReadReleases sorts the list that way. With 2.1 at 10
    // percent and 2.0 at 100, place 50 gets 2.1 and place 500 gets 2.0. The pointer leads into
    // catalogue_ and lives as long as the service does.
    for (const Release& release : catalogue_.releases) {
        if (VersionInsidePrefix(release.version, traits.versionPrefix) &&
            release.rollout.Reaches(traits.bucket, now)) {
            return &release;
        }
    }
    return nullptr;
}

// The full packages, unless the version's delta chain is smaller.
const std::vector<std::string>& UpdateService::PackagesFor(const Release& release,
                                                           const std::string& version,
                                                           bool acceptsDeltas) const {
    const auto found = release.packages.find(version);
    const auto& full = found != release.packages.end() ? found->second : release.defaultPackages;
    const auto chain = release.deltas.find(version);
    // The chain must be strictly smaller: 30 bytes against 80 win, 80 against 80 do not. A chain
    // of unknown size counts as UINT64_MAX and so never wins, while a known chain does win over
    // full packages of unknown size.
    if (!acceptsDeltas || chain == release.deltas.end() || SizeOf(chain->second) >= SizeOf(full)) {
        return full;
    }
    return chain->second;
}

std::uint64_t UpdateService::DeltaBytesSaved(const ReceivedReport& report) const {
    // A chain is offered instead of the whole packages, so all of it applied or it saved nothing.
    const bool applied =
        !report.packages.empty() && std::all_of(report.packages.begin(), report.packages.end(),
                                                [](const ReceivedReport::Package& p) {
                                                    return p.outcome == outcome_name::kDeltaApplied;
                                                });
    // The version is matched by its exact text, not by CompareVersions.
    const auto release =
        std::find_if(catalogue_.releases.begin(), catalogue_.releases.end(),
                     [&](const Release& r) { return r.version == report.toVersion; });
    if (!applied || release == catalogue_.releases.end()) {
        return 0;
    }
    const auto chain = release->deltas.find(report.fromVersion);
    const auto found = release->packages.find(report.fromVersion);
    const auto& full = found != release->packages.end() ? found->second : release->defaultPackages;
    if (chain == release->deltas.end()) {
        return 0;
    }
    const std::uint64_t whole = SizeOf(full);
    const std::uint64_t delta = SizeOf(chain->second);
    // Full packages of 80 bytes and a chain of 30 save 50. An unknown size on either side gives 0,
    // as the difference would mean nothing.
    return whole != UINT64_MAX && delta < whole ? whole - delta : 0;
}

// A file of unknown size counts as too large to choose.
std::uint64_t UpdateService::SizeOf(const std::vector<std::string>& files) const {
    std::uint64_t total = 0;
    for (const std::string& file : files) {
        const auto size = catalogue_.sizes.find(file);
        if (size == catalogue_.sizes.end()) {
            return UINT64_MAX;
        }
        // An empty list sums to 0, so no chain can be smaller than it.
        total += size->second;
    }
    return total;
}

}  // namespace update_service
