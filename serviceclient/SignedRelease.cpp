#include "serviceclient/SignedRelease.h"

#include <tuple>
#include <utility>

#include "encoding/Digest.h"
#include "http/HttpClient.h"
#include "install/ClientInspection.h"
#include "install/InstallTransaction.h"
#include "install/ReleaseRecord.h"
#include "record/Deployment.h"
#include "record/RunLog.h"
#include "record/UpdatePolicy.h"
#include "serviceclient/ClockQuery.h"
#include "serviceclient/QueryInputs.h"
#include "serviceclient/ReleaseCheck.h"
#include "serviceclient/UpdateInfo.h"
#include "serviceclient/UpdateQuery.h"
#include "wire/Product.h"
#include "wire/SignedText.h"
#include "wire/UtcTime.h"

namespace {

using release_check::Installation;

// The sequence and version a record states that no key of this updater's
// signed: signed with a key since rotated out, it was checked when it was
// written, and a floor can only refuse more. None for a text that is no
// manifest of this edition.
std::optional<std::pair<std::uint64_t, std::string>> StatedFloor(const std::string& text) {
    const auto body = signed_text::UncheckedBody(text);
    std::string problem;
    const auto stated = body ? ParseReleaseManifest(*body, problem) : std::nullopt;
    if (!stated || stated->edition != product::kEdition) {
        return std::nullopt;
    }
    return std::make_pair(stated->sequence, stated->version);
}

// The manifest's text as the answer names it: the recorded one when it is
// the same, else fetched; nullopt, with why in problem, when it cannot be
// had or is not the one named.
std::optional<std::string> FetchManifest(const QueryInputs& inputs,
                                         const ManifestReference& reference,
                                         const std::optional<std::string>& recorded,
                                         std::string& problem) {
    if (recorded && Sha256Hex(recorded->data(), recorded->size()) == reference.sha256) {
        return recorded;
    }
    HttpClient client;
    client.SetUserAgent(BuildUserAgent(inputs.installedVersion).c_str());
    client.SetTimeout(inputs.deployment.timeoutSeconds);
    client.SetConnectTimeout(inputs.deployment.connectTimeoutSeconds);
    if (!client.Get(reference.url.c_str())) {
        problem = "the release manifest " + reference.name +
                  " could not be fetched: " + client.DescribeFailure();
        return std::nullopt;
    }
    const std::string& text = client.GetResponse();
    if (Sha256Hex(text.data(), text.size()) != reference.sha256) {
        problem = "the release manifest " + reference.name + " is not the one the answer names";
        return std::nullopt;
    }
    return text;
}

// What the installation knows, its record (text) read: the release
// installed last when the vendor signed it, else none; and the floor.
Installation InstallationOf(const QueryInputs& inputs, const std::optional<std::string>& text) {
    std::string problem;
    auto recorded = text ? OpenReleaseManifest(*text, inputs.deployment.packagePublicKeys, problem)
                         : std::nullopt;
    Installation installation;
    installation.edition = product::kEdition;
    installation.version = inputs.installedVersion;
    installation.firstInstallation = inputs.installedVersion == kFallbackVersion;
    installation.versionPin = inputs.policy.targetVersionPrefix;
    installation.rollbackToPin = inputs.policy.rollbackToTargetVersion;
    if (recorded) {
        installation.floorSequence = recorded->sequence;
        installation.floorVersion = recorded->version;
    } else if (text) {
        const auto floor = StatedFloor(*text);
        if (floor) {
            std::tie(installation.floorSequence, installation.floorVersion) = *floor;
        }
        inputs.log.Write("release: the record of the release installed last is refused (" +
                         problem + "); " +
                         (floor ? "its sequence " + std::to_string(floor->first) +
                                      " stays the lowest one installed"
                                : std::string("it is taken as none")));
    }
    installation.recorded = std::move(recorded);
    installation.now = ReadLocalClock();
    return installation;
}

// An answer that asks for nothing while the newest release this
// installation has seen expired: a service that keeps the installation
// where it is, or an old answer replayed, is said in the log.
void SayWhenHeld(const QueryInputs& inputs, const Installation& installation,
                 const std::optional<ReleaseManifest>& named) {
    const ReleaseManifest* newest = named                   ? &*named
                                    : installation.recorded ? &*installation.recorded
                                                            : nullptr;
    if (newest != nullptr && newest->expires <= installation.now) {
        inputs.log.Write("release: held on the release " + newest->version +
                         ": the newest release manifest seen expired at " +
                         FormatUtcTime(newest->expires) +
                         ", and the service names none newer; nothing is installed");
    }
}

// The manifest passed and all it gives this version is installed: its
// record goes forward, so that an older sequence is refused from now on. It
// is written as every record is, by an install transaction, whose journal
// leaves the old record or the new one whatever ends the run.
void ConfirmInstalled(const QueryInputs& inputs, const ReleaseManifest& manifest,
                      const std::string& text, const Installation& installation) {
    if (manifest.version != inputs.installedVersion ||
        (installation.recorded && installation.recorded->sequence >= manifest.sequence)) {
        return;
    }
    const auto transaction = InstallTransaction::Begin(inputs.installDir);
    if (!transaction || !transaction->StageReleaseRecord(text) || !transaction->Commit()) {
        inputs.log.Write("release: the record of the release could not be written");
    }
}

bool Refuse(const QueryInputs& inputs, UpdateInfo& info, const std::string& problem,
            std::int32_t* code) {
    inputs.log.Write("update query: refused, " + problem + "; nothing is installed");
    // Nothing of the answer counts, a notice neither; the clock stays as found.
    const std::int64_t clockOffset = info.serviceClockOffset;
    info = UpdateInfo();
    info.serviceClockOffset = clockOffset;
    *code = kQueryAnswerUnusable;
    return false;
}

}  // namespace

bool AcceptSignedAnswer(const QueryInputs& inputs, UpdateInfo& info, const SignedQuery& query,
                        const std::string& headers, const std::string& answer, std::int32_t* code) {
    const std::vector<std::string>& keys = inputs.deployment.packagePublicKeys;
    const auto answerHeaders = release_check::ReadAnswerHeaders(headers);
    const AnswerStatement statement{query.nonce, query.body, answer, answerHeaders.manifest};
    if (const auto problem = release_check::CheckAnswer(answerHeaders, statement, keys,
                                                        product::kEdition, ReadLocalClock())) {
        return Refuse(inputs, info, *problem, code);
    }

    const auto recordedText = release_record::Read(inputs.installDir);
    const Installation installation = InstallationOf(inputs, recordedText);
    if (answerHeaders.manifest.empty()) {
        if (!info.offered.empty()) {
            return Refuse(inputs, info, "the answer offers packages but names no release manifest",
                          code);
        }
        SayWhenHeld(inputs, installation, std::nullopt);
        return true;
    }
    const auto reference = ParseManifestReference(answerHeaders.manifest);
    if (!reference) {
        return Refuse(inputs, info, "the answer names its release manifest out of form", code);
    }
    std::string problem;
    const auto text = FetchManifest(inputs, *reference, recordedText, problem);
    if (!text) {
        return Refuse(inputs, info, problem, code);
    }
    auto manifest = OpenReleaseManifest(*text, keys, problem);
    if (!manifest) {
        return Refuse(inputs, info,
                      "the release manifest " + reference->name + " is refused: " + problem, code);
    }
    if (const auto refusal = release_check::CheckRelease(*manifest, installation)) {
        if (info.offered.empty()) {
            SayWhenHeld(inputs, installation, manifest);
            inputs.log.Write("release: " + *refusal);
            return true;
        }
        return Refuse(inputs, info, *refusal, code);
    }
    if (info.offered.empty()) {
        SayWhenHeld(inputs, installation, manifest);
        ConfirmInstalled(inputs, *manifest, *text, installation);
        return true;
    }
    if (const auto refusal =
            release_check::CheckOffer(*manifest, inputs.installedVersion, info.offered)) {
        return Refuse(inputs, info, *refusal, code);
    }
    // What is prompted for, reported on and, when its first start fails,
    // never installed again, is the signed release's version: an answer may
    // not put another label on it.
    if (!info.latestVersion.empty() && info.latestVersion != manifest->version) {
        return Refuse(inputs, info,
                      "the answer names the release " + info.latestVersion +
                          ", its signed release is " + manifest->version,
                      code);
    }
    info.latestVersion = manifest->version;
    inputs.log.Write("release: " + manifest->version + " (sequence " +
                     std::to_string(manifest->sequence) + ", expires " +
                     FormatUtcTime(manifest->expires) + ") signed by the vendor" +
                     (manifest->rollback ? ", a rollback" : "") + "; " +
                     std::to_string(manifest->hosts.size()) + " package host(s)");
    info.release = std::make_shared<const ReleaseManifest>(std::move(*manifest));
    info.releaseText = *text;
    return true;
}
