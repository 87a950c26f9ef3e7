#include "serviceclient/SignedRelease.h"

#include "encoding/Digest.h"
#include "http/HttpClient.h"
#include "http/HttpSettings.h"
#include "install/ClientInspection.h"
#include "install/InstallTransaction.h"
#include "install/ReleaseRecord.h"
#include "record/UpdateContext.h"
#include "serviceclient/ClockQuery.h"
#include "serviceclient/ReleaseCheck.h"
#include "serviceclient/UpdateQuery.h"
#include "wire/Product.h"
#include "wire/UtcTime.h"

namespace {

using release_check::Installation;

// The release installed last, as its record says; none when the record is
// missing or is not a manifest the vendor signed.
std::optional<ReleaseManifest> ReadRecordedRelease(const UpdateContext& context,
                                                   const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    std::string problem;
    auto manifest = OpenReleaseManifest(*text, ActiveHttpSettings().packagePublicKeys, problem);
    if (!manifest) {
        context.log.Write("release: the record of the release installed last is refused (" +
                          problem + "); it is taken as none");
    }
    return manifest;
}

// The manifest's text as the answer names it: the recorded one when it is
// the same, else fetched; nullopt, with why in problem, when it cannot be
// had or is not the one named.
std::optional<std::string> FetchManifest(const UpdateContext& context,
                                         const ManifestReference& reference,
                                         const std::optional<std::string>& recorded,
                                         std::string& problem) {
    if (recorded && Sha256Hex(recorded->data(), recorded->size()) == reference.sha256) {
        return recorded;
    }
    const HttpSettings& config = ActiveHttpSettings();
    HttpClient client;
    client.SetUserAgent(BuildUserAgent(context.currentVersion).c_str());
    client.SetTimeout(config.timeoutSeconds);
    client.SetConnectTimeout(config.connectTimeoutSeconds);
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

Installation InstallationOf(const UpdateContext& context, std::optional<ReleaseManifest> recorded) {
    Installation installation;
    installation.edition = product::kEdition;
    installation.version = context.currentVersion;
    installation.firstInstallation = context.currentVersion == kFallbackVersion;
    installation.versionPin = context.policy.targetVersionPrefix;
    installation.rollbackToPin = context.policy.rollbackToTargetVersion;
    installation.recorded = std::move(recorded);
    installation.now = ReadLocalClock();
    return installation;
}

// An answer that asks for nothing while the newest release this
// installation has seen expired: a service that keeps the installation
// where it is, or an old answer replayed, is said in the log.
void SayWhenHeld(const UpdateContext& context, const Installation& installation,
                 const std::optional<ReleaseManifest>& named) {
    const ReleaseManifest* newest = named                   ? &*named
                                    : installation.recorded ? &*installation.recorded
                                                            : nullptr;
    if (newest != nullptr && newest->expires <= installation.now) {
        context.log.Write("release: held on the release " + newest->version +
                          ": the newest release manifest seen expired at " +
                          FormatUtcTime(newest->expires) +
                          ", and the service names none newer; nothing is installed");
    }
}

// The manifest passed and all it gives this version is installed: its
// record goes forward, so that an older sequence is refused from now on. It
// is written as every record is, by an install transaction, whose journal
// leaves the old record or the new one whatever ends the run.
void ConfirmInstalled(const UpdateContext& context, const ReleaseManifest& manifest,
                      const std::string& text, const Installation& installation) {
    if (manifest.version != context.currentVersion ||
        (installation.recorded && installation.recorded->sequence >= manifest.sequence)) {
        return;
    }
    const auto transaction = InstallTransaction::Begin(context.installDir);
    if (!transaction || !transaction->StageReleaseRecord(text) || !transaction->Commit()) {
        context.log.Write("release: the record of the release could not be written");
    }
}

bool Refuse(UpdateContext& context, const std::string& problem, std::int32_t* code) {
    context.log.Write("update query: refused, " + problem + "; nothing is installed");
    context.info = UpdateInfo();  // nothing of the answer counts, a notice neither
    *code = kQueryAnswerUnusable;
    return false;
}

}  // namespace

bool AcceptSignedAnswer(UpdateContext& context, const SignedQuery& query,
                        const std::string& headers, const std::string& answer, std::int32_t* code) {
    const std::vector<std::string>& keys = ActiveHttpSettings().packagePublicKeys;
    const auto answerHeaders = release_check::ReadAnswerHeaders(headers);
    const AnswerStatement statement{query.nonce, query.body, answer, answerHeaders.manifest};
    if (const auto problem = release_check::CheckAnswer(answerHeaders, statement, keys,
                                                        product::kEdition, ReadLocalClock())) {
        return Refuse(context, *problem, code);
    }

    const auto recordedText = release_record::Read(context.installDir);
    const Installation installation =
        InstallationOf(context, ReadRecordedRelease(context, recordedText));
    UpdateInfo& info = context.info;
    if (answerHeaders.manifest.empty()) {
        if (!info.offered.empty()) {
            return Refuse(context, "the answer offers packages but names no release manifest",
                          code);
        }
        SayWhenHeld(context, installation, std::nullopt);
        return true;
    }
    const auto reference = ParseManifestReference(answerHeaders.manifest);
    if (!reference) {
        return Refuse(context, "the answer names its release manifest out of form", code);
    }
    std::string problem;
    const auto text = FetchManifest(context, *reference, recordedText, problem);
    if (!text) {
        return Refuse(context, problem, code);
    }
    auto manifest = OpenReleaseManifest(*text, keys, problem);
    if (!manifest) {
        return Refuse(context,
                      "the release manifest " + reference->name + " is refused: " + problem, code);
    }
    if (const auto refusal = release_check::CheckRelease(*manifest, installation)) {
        if (info.offered.empty()) {
            SayWhenHeld(context, installation, manifest);
            context.log.Write("release: " + *refusal);
            return true;
        }
        return Refuse(context, *refusal, code);
    }
    if (info.offered.empty()) {
        SayWhenHeld(context, installation, manifest);
        ConfirmInstalled(context, *manifest, *text, installation);
        return true;
    }
    if (const auto refusal =
            release_check::CheckOffer(*manifest, context.currentVersion, info.offered)) {
        return Refuse(context, *refusal, code);
    }
    context.log.Write("release: " + manifest->version + " (sequence " +
                      std::to_string(manifest->sequence) + ", expires " +
                      FormatUtcTime(manifest->expires) + ") signed by the vendor" +
                      (manifest->rollback ? ", a rollback" : "") + "; " +
                      std::to_string(manifest->hosts.size()) + " package host(s)");
    info.release = std::make_shared<const ReleaseManifest>(std::move(*manifest));
    info.releaseText = *text;
    return true;
}
