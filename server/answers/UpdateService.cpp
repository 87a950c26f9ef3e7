#include "server/answers/UpdateService.h"

#include <json/json.h>

#include <algorithm>
#include <sstream>

#include "encoding/Digest.h"
#include "wire/PackageReport.h"
#include "wire/Product.h"
#include "wire/Version.h"

namespace update_service {

namespace {

constexpr char kSignField[] = "&sign=";

// The outcome codes the service answers with; 0 is an answer.
constexpr int kUnsigned = 400;
constexpr int kUnknownAppKey = 401;
constexpr int kBadSignature = 403;
constexpr int kUnknownClient = 404;
constexpr int kOutsideClockWindow = 408;
constexpr int kMalformedReport = 422;

std::string Write(int code, std::int64_t now, const Json::Value& data, const std::string& message) {
    Json::Value answer;
    answer["code"] = code;
    answer["ts"] = static_cast<Json::Int64>(now);
    if (!message.empty()) {
        answer["msg"] = message;
    }
    if (!data.isNull()) {
        answer["data"] = data;
    }
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, answer);
}

Outcome Refusal(int code, std::int64_t now, const std::string& reason) {
    return {code, reason, Write(code, now, Json::Value(), reason), "", ""};
}

// "NAME:OUTCOME[:REASON],..." into packages; false when any entry is not one.
bool ReadReportedPackages(const std::string& text, std::vector<ReceivedReport::Package>& packages) {
    std::istringstream entries(text);
    for (std::string entry; std::getline(entries, entry, ',');) {
        std::istringstream parts(entry);
        ReceivedReport::Package package;
        std::getline(parts, package.name, ':');
        std::getline(parts, package.outcome, ':');
        std::getline(parts, package.reason, ':');
        if (!parts.eof() || !IsPlainReportName(package.name) || !IsOutcomeName(package.outcome) ||
            (!package.reason.empty() && !IsReasonName(package.reason)) ||
            packages.size() == kMaxReportedPackages) {
            return false;
        }
        packages.push_back(std::move(package));
    }
    return !packages.empty();
}

// "HOST,HOST,..." beside the packages, in their order: an updater that names
// no hosts, or not one per package, tells none.
std::vector<std::string> ReadReportedHosts(const std::string& text, std::size_t packages) {
    std::vector<std::string> hosts;
    std::istringstream entries(text);
    for (std::string host; std::getline(entries, host, ',');) {
        hosts.push_back(host);
    }
    if (!text.empty() && text.back() == ',') {
        hosts.emplace_back();
    }
    if (hosts.size() != packages) {
        return {};
    }
    for (std::string& host : hosts) {
        const bool plain = host.size() <= 260 && host.find_first_not_of(
                                                     "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS"
                                                     "TUVWXYZ0123456789.-_:") == std::string::npos;
        if (!plain) {
            host.clear();
        }
    }
    return hosts;
}

}  // namespace

std::map<std::string, std::string> ParseCredentials(const std::string& text) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string appKey, secret;
        if (words >> appKey >> secret && appKey[0] != '#') {
            keys[appKey] = secret;
        }
    }
    return keys;
}

std::vector<std::pair<std::string, std::string>> FormFields(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    while (start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string::npos) {
            end = body.size();
        }
        const std::string field = body.substr(start, end - start);
        const auto equals = field.find('=');
        fields.emplace_back(field.substr(0, equals),
                            equals == std::string::npos ? "" : field.substr(equals + 1));
        start = end + 1;
    }
    return fields;
}

UpdateService::UpdateService(Catalogue catalogue, std::map<std::string, std::string> keys,
                             std::int64_t clockWindow, std::string packageBaseUrl)
    : catalogue_(std::move(catalogue)),
      keys_(std::move(keys)),
      clockWindow_(clockWindow),
      packageBaseUrl_(std::move(packageBaseUrl)) {}

// Takes as long whatever the first differing byte, so that the time of a
// refusal tells nothing about the expected signature.
bool EqualInConstantTime(const std::string& expected, const std::string& given) {
    unsigned char difference = expected.size() == given.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        difference |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
    }
    return difference == 0;
}

Outcome UpdateService::Clock(std::int64_t now) const {
    return {0, "", Write(0, now, Json::Value(), ""), "", ""};
}

// The signature covers the fields before "sign" exactly as sent, followed by
// the secret: "&" inside a value would shift fields, so the checks go by the
// text before "&sign=". The refusal, or none with the fields in fields.
std::optional<Outcome> UpdateService::CheckSigned(
    const std::string& body, std::int64_t now, std::map<std::string, std::string>& fields) const {
    const auto signAt = body.rfind(kSignField);
    if (signAt == std::string::npos) {
        return Refusal(kUnsigned, now, "unsigned request");
    }
    const std::string signedPart = body.substr(0, signAt);
    const std::string sign = body.substr(signAt + std::string(kSignField).size());
    for (const auto& [name, value] : FormFields(signedPart)) {
        fields.emplace(name, value);
    }
    const auto key = keys_.find(fields["appkey"]);
    if (key == keys_.end()) {
        return Refusal(kUnknownAppKey, now, "unknown appkey");
    }
    std::string expected;
    Md5Hex(signedPart + key->second, expected);
    if (!EqualInConstantTime(expected, sign)) {
        return Refusal(kBadSignature, now, "bad signature");
    }
    if (fields["client_id"] != product::kEdition) {
        return Refusal(kUnknownClient, now, "unknown client_id");
    }
    std::int64_t timestamp = 0;
    std::istringstream number(fields["timestamp"]);
    // The distance in unsigned arithmetic, which cannot overflow.
    const auto distance = [now](std::int64_t t) {
        return t > now ? static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(now)
                       : static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(t);
    };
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
    const std::string& installed = fields["version"];
    const Release* release = ReleaseFor(traits, now);
    if (release != nullptr && CompareVersions(release->version, installed) < 0) {
        release = nullptr;  // never back to an older release
    }
    Json::Value data;
    // With nothing for it, the updater hears that its own version is current.
    data["last_version"] = release != nullptr ? release->version : installed;
    if (!catalogue_.notice.empty()) {
        data["ask_type"] = "1";
        data["ask_tip"] = catalogue_.notice;
        data["sections"] = "";
        return {0, "", Write(0, now, data, ""), "", ""};
    }
    data["ask_type"] = "2";
    std::string sections;
    if (release != nullptr) {
        for (const std::string& name : PackagesFor(*release, installed, traits.acceptsDeltas)) {
            sections += (sections.empty() ? "" : ";") + packageBaseUrl_ + "/update/" + name;
        }
    }
    data["sections"] = sections;
    Outcome outcome{0, "", Write(0, now, data, ""), release != nullptr ? release->version : "", ""};
    if (release != nullptr && !release->manifest.empty()) {
        const auto digest = catalogue_.manifestDigests.find(release->manifest);
        if (digest != catalogue_.manifestDigests.end()) {
            outcome.manifest =
                packageBaseUrl_ + "/update/" + release->manifest + " " + digest->second;
        }
    }
    return outcome;
}

Outcome UpdateService::Report(const std::string& body, std::int64_t now,
                              ReceivedReport& report) const {
    std::map<std::string, std::string> fields;
    if (auto refusal = CheckSigned(body, now, fields)) {
        return *refusal;
    }
    report.fromVersion = fields["version"];
    report.toVersion = fields["to"];
    if (!IsPlainReportName(report.fromVersion) || !IsPlainReportName(report.toVersion) ||
        !ReadReportedPackages(fields["packages"], report.packages)) {
        return Refusal(kMalformedReport, now, "not an outcome report");
    }
    report.hosts = ReadReportedHosts(fields["hosts"], report.packages.size());
    report.identity = {fields["ticket"], fields["installation"]};
    for (const std::string& text : {report.identity.ticket, report.identity.installation}) {
        if (!text.empty() && !IsPlainReportName(text)) {
            return Refusal(kMalformedReport, now, "not an outcome report");
        }
    }
    return {0, "", Write(0, now, Json::Value(), ""), "", ""};
}

// The newest release inside the pin that reaches the updater's place.
const Release* UpdateService::ReleaseFor(const QueryTraits& traits, std::int64_t now) const {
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
        total += size->second;
    }
    return total;
}

}  // namespace update_service
