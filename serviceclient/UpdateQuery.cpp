/*
 * Builds and posts the update query, then turns the reply into an UpdateInfo. QueryUpdate sets the
 * policy headers first, then fetches the service's clock, because the signed form carries that
 * time, and only then posts the form. The reply is cut into headers and body: the headers give the
 * report address and ticket, while ParseUpdateAnswer fills the same UpdateInfo from the body. With
 * signed answers required, the nonce and the posted form are kept until the reply has been checked
 * against them. The version pin and the final flag come last, since both depend on the packages
 * left after filtering.
 */
#include "serviceclient/UpdateQuery.h"

#include "encoding/TextEncoding.h"
#include "http/HttpClient.h"
#include "install/ClientInspection.h"
#include "install/InstalledPackages.h"
#include "record/Deployment.h"
#include "record/Messages.h"
#include "record/RunLog.h"
#include "record/UpdatePolicy.h"
#include "serviceclient/ClockQuery.h"
#include "serviceclient/Credentials.h"
#include "serviceclient/OutcomeReport.h"
#include "serviceclient/QueryInputs.h"
#include "serviceclient/RolloutBucket.h"
#include "serviceclient/SignedRelease.h"
#include "wire/JsonAnswer.h"
#include "wire/QueryHeaders.h"
#include "wire/ReportForm.h"
#include "wire/SignedAnswer.h"
#include "wire/SignedForm.h"
#include "wire/UpdateAnswer.h"
#include "wire/Version.h"

namespace {

constexpr char kUpdatePath[] = "/client_api/v1/update";

// The answer is UTF-8 JSON; its texts are kept in the ANSI code page.
bool ReadInstruction(const Json::Value& data, UpdateAnswer& instruction) {
    const auto read = ReadUpdateAnswer(data);
    if (!read) {
        return false;
    }
    instruction = {Utf8ToAnsi(read->askType), Utf8ToAnsi(read->askTip),
                   Utf8ToAnsi(read->lastVersion), Utf8ToAnsi(read->sections)};
    return true;
}

}  // namespace

// Every early return hands back info as filled so far. On a plain success nothing here writes
// *code, so the caller must give it a value beforehand to tell success from failure.
UpdateInfo QueryUpdate(const QueryInputs& inputs, std::int32_t* code) {
    const Deployment& deployment = inputs.deployment;
    UpdateInfo info;
    HttpClient client;
    client.SetFormContentType();
    const UpdatePolicy& policy = inputs.policy;
    if (policy.allowDeltas) {
        client.AddHeader(
            (std::string(kDeltaCapabilityName) + ": " + kDeltaCapabilityValue).c_str());
    }
    if (!policy.targetVersionPrefix.empty()) {
        client.AddHeader(
            (std::string(kTargetVersionPrefixHeader) + ": " + policy.targetVersionPrefix).c_str());
    }
    // Unlike the two policy headers above, the bucket goes out with every query, and its origin is
    // logged beside the number.
    const RolloutBucket bucket = SettleRolloutBucket(inputs.installDir, policy.rolloutBucket);
    inputs.log.Write("rollout: bucket " + std::to_string(bucket.number) + ", " + bucket.origin);
    client.AddHeader(
        (std::string(kRolloutBucketHeader) + ": " + std::to_string(bucket.number)).c_str());
    client.SetUserAgent(BuildUserAgent(inputs.installedVersion).c_str());

    // Built with the package key, the answer must be made for this query.
    const bool signedAnswers = deployment.SignedReleasesOnly();
    const std::string nonce = signedAnswers ? NewNonce() : std::string();
    if (signedAnswers) {
        // An empty nonce means the draw failed. Stopping here comes before both the clock query
        // and the post, so the service sees no request at all from this run.
        if (nonce.empty()) {
            *code = kQueryRequestFailed;
            inputs.log.Write("update query: no random nonce could be drawn; nothing is asked");
            return info;
        }
        client.AddHeader((std::string(kNonceHeader) + ": " + nonce).c_str());
    }

    // The local time is the starting value, so if the clock query leaves timestamp alone the
    // offset is 0. With a local clock of 1000 and a service clock of 1030, the offset is 30 and
    // the form is signed with 1030.
    const std::int64_t localTime = ReadLocalClock();
    std::int64_t timestamp = localTime;
    QueryServerTime(inputs, &timestamp);
    info.serviceClockOffset = timestamp - localTime;
    // Kept whole in one string because the bytes posted must be the same bytes handed to
    // AcceptSignedAnswer below; building the form a second time could give a different text.
    const std::string body =
        BuildSignedForm(ReadAppKey(), timestamp, inputs.installedVersion, ReadSigningSecret());

    client.SetTimeout(deployment.timeoutSeconds);
    client.SetConnectTimeout(deployment.connectTimeoutSeconds);
    std::int32_t headerSize = 0;
    if (!client.Post((deployment.serviceUrl + kUpdatePath).c_str(), body.c_str(), &headerSize)) {
        // An answer too long to hold is unusable, like any other garbage.
        *code = client.AnswerWasTooLong() ? kQueryAnswerUnusable : kQueryRequestFailed;
        inputs.log.Write(
            "update query: " +
            std::string(client.AnswerWasTooLong() ? "unusable answer: " : "request failed: ") +
            client.DescribeFailure());
        return info;
    }
    const std::string& response = client.GetResponse();
    // The clamp keeps both substr calls in range, as substr throws when its start lies past the
    // end. For a response of 300 bytes with a header size of 120, headers takes the first 120 and
    // answer the other 180; a header size above 300 leaves answer empty.
    const auto headerEnd = std::min(response.size(), static_cast<std::size_t>(headerSize));
    const std::string answer = response.substr(headerEnd);
    const std::string headers = response.substr(0, headerEnd);
    // Read before the body is judged, so the report address and ticket are in info even when the
    // answer turns out unusable.
    info.reportUrl = ReportUrlFrom(headers, deployment.serviceUrl);
    info.reportTicket = LastHeaderValue(headers, kReportTicketHeader);

    // The time itself is thrown away; the call serves as a first test of the answer. If it fails,
    // ParseUpdateAnswer does not run and info gets nothing from the body.
    std::int64_t scratch = 0;
    const bool parsed = ParseTimeAnswer(answer.c_str(), &scratch) &&
                        ParseUpdateAnswer(inputs, answer.c_str(), info);
    // Runs before the parse result is looked at, so a failed signature check decides *code even
    // for a body that could not be parsed.
    if (signedAnswers && !AcceptSignedAnswer(inputs, info, {nonce, body}, headers, answer, code)) {
        return info;
    }
    if (!parsed) {
        *code = kQueryAnswerUnusable;
        // A refusal and plain garbage share one code; only the log line tells them apart.
        const auto refusal = json_answer::DescribeRefusal(answer.c_str());
        inputs.log.Write(refusal ? "update query: refused by the service, " + *refusal
                                 : "update query: unusable answer");
        return info;
    }

    if (!info.packages.empty() &&
        !VersionInsidePrefix(info.latestVersion, policy.targetVersionPrefix)) {
        // A release outside the pin is never installed, whatever the service offers.
        inputs.log.Write("update query: the latest version " +
                         (info.latestVersion.empty() ? "(not given)" : info.latestVersion) +
                         " lies outside the organisation's version pin " +
                         policy.targetVersionPrefix + "; nothing is installed");
        // Emptying the list is enough: the flag is worked out from it below and becomes "nothing".
        // info.offered keeps the names.
        info.packages.clear();
    }
    if (info.updateFlag == UpdateAnswer::kNotice) {
        info.status = UpdateInfo::kNoticeStatus;
    } else {
        // The service's own flag is replaced by what is really left to do. An answer flagged "2"
        // whose packages are all installed becomes "0". A notice keeps its flag, so
        // HasPackagesToFetch is false even if packages were listed.
        info.updateFlag = info.packages.empty() ? UpdateAnswer::kNothing : UpdateAnswer::kPackages;
    }
    inputs.log.Write("update query: flag " + info.updateFlag + ", latest version " +
                     (info.latestVersion.empty() ? "not given" : info.latestVersion) + ", " +
                     std::to_string(info.packages.size()) + " package(s) to fetch" +
                     (info.status == UpdateInfo::kNoticeStatus ? ", a notice" : ""));
    return info;
}

// Appends to info.offered and info.packages without clearing them, so info should be fresh. A
// false return can come after some fields were set.
bool ParseUpdateAnswer(const QueryInputs& inputs, const char* text, UpdateInfo& info) {
    const auto answer = json_answer::ParseSuccessAnswer(text);
    if (!answer || !(*answer)[json_answer::kData].isObject()) {
        return false;
    }
    const Json::Value& data = (*answer)[json_answer::kData];
    UpdateAnswer instruction;
    if (!ReadInstruction(data, instruction)) {
        return false;
    }

    if (instruction.askType.empty()) {
        info.updateFlag = UpdateAnswer::kNotice;
        info.tip = GetMessageText(msg::kInvalidUser);
        return false;
    }
    info.updateFlag = instruction.askType;
    // An empty tip or version leaves the value info already holds.
    if (!instruction.askTip.empty()) {
        info.tip = instruction.askTip;
    }
    if (!instruction.lastVersion.empty()) {
        info.latestVersion = instruction.lastVersion;
    }
    // With no sections the installed record is not read and no count is logged.
    if (instruction.sections.empty()) {
        return true;
    }
    // Without a readable client nothing counts as installed, whatever the
    // record says: a lost or damaged client is installed anew.
    const auto installed =
        inputs.installedVersion == kFallbackVersion
            ? std::vector<std::pair<std::string, std::string>>()
            : ReadInstalledPackages(installed_packages::PathIn(inputs.installDir));
    std::size_t offered = 0;
    std::size_t skipped = 0;
    for (const std::string& piece : SplitSections(instruction.sections)) {
        const auto slash = piece.rfind('/');
        if (slash == std::string::npos) {
            continue;
        }
        ++offered;
        info.offered.push_back(piece.substr(slash + 1));
        if (installed_packages::IsInstalled(piece.substr(slash + 1), installed)) {
            ++skipped;
        } else {
            // The whole address is kept here, as the download needs it, while info.offered holds
            // the bare name.
            info.packages.push_back(piece);
        }
    }
    inputs.log.Write("update query: " + std::to_string(offered) + " package(s) offered, " +
                     std::to_string(skipped) + " skipped as installed");
    return true;
}
