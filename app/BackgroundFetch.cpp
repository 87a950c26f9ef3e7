/*
 * Chooses between installing a release from the stage, fetching it at once and fetching it after
 * the client has started, and carries out that late fetch. PlanStagedOffer leaves a claimed stage
 * in context.stage only when it answers FromStage or InBackground. FetchInBackground works on that
 * stage, so it may run only after an InBackground answer. The other two functions serve an offer
 * that would be fetched at once and an answer that offers nothing.
 */
#include "app/BackgroundFetch.h"

#include <memory>
#include <optional>

#include "app/UpdateContext.h"
#include "install/ClientInspection.h"
#include "install/ReleaseStage.h"
#include "install/StagedFetch.h"
#include "platform/BackgroundMode.h"
#include "platform/ConnectionCost.h"
#include "wire/PackageName.h"
#include "wire/ReleaseManifest.h"

namespace {

constexpr std::uint64_t kBytesPerMiB = 1 << 20;

void Say(const UpdateContext& context, const std::string& text) {
    context.log.Write("background fetch: " + text);
}

// What the offered packages bring together, as the release signs it;
// nullopt without a release that names them all.
std::optional<std::uint64_t> OfferedBytes(const UpdateContext& context) {
    if (!context.info.release) {
        return std::nullopt;
    }
    std::uint64_t total = 0;
    for (const std::string& url : context.info.packages) {
        const ReleaseFile* file = context.info.release->Find(PackageFileName(url));
        // One package the release does not name makes the whole size unknown; a partial sum would
        // be too small and could slip under the limit in WaitsForUnmeteredConnection.
        if (file == nullptr) {
            return std::nullopt;
        }
        total += file->size;
    }
    return total;
}

}  // namespace

StagedOffer PlanStagedOffer(UpdateContext& context) {
    if (context.GetCurrentVersion() == kFallbackVersion) {
        Say(context, "none for a first installation, which has no client to start yet");
        return StagedOffer::Foreground;
    }
    if (!context.info.release) {
        Say(context, "none without a release the vendor signed, whose sizes and SHA-256 check it");
        return StagedOffer::Foreground;
    }
    auto stage = std::make_unique<ReleaseStage>(context.installDir);
    switch (stage->Claim()) {
        // FetchInBackground gives up the install directory but keeps the stage, so a later start
        // of the updater can get this far while the earlier run still fetches.
        case platform::LockFile::Outcome::HeldElsewhere:
            Say(context, "another run is fetching into " + stage->Folder() +
                             "; it is left to finish, and the client starts");
            return StagedOffer::LeftToOtherRun;
        case platform::LockFile::Outcome::Failed:
            Say(context, "the stage " + stage->Folder() + " cannot be made; fetched now instead");
            return StagedOffer::Foreground;
        case platform::LockFile::Outcome::Taken:
            break;
    }
    const std::string& releaseText = context.info.releaseText;
    const std::string version = context.GetLatestVersion();
    // Asked before the connection is looked at, because a whole stage is installed without
    // fetching, metered or not.
    if (stage->HoldsAll(releaseText, *context.info.release, context.info.packages)) {
        Say(context, "the stage holds the release " + version + " whole; installed from it");
        context.stage = std::move(stage);
        return StagedOffer::FromStage;
    }
    // A stage begun for this same release goes past this; only another release's files are
    // deleted. The rest of the function needs the stage held, so it is claimed again after
    // Discard.
    if (stage->IsForARelease() && !stage->IsFor(releaseText)) {
        Say(context, "the staged release is no longer the one on offer; it is deleted");
        stage->Discard();
        if (stage->Claim() != platform::LockFile::Outcome::Taken) {
            return StagedOffer::Foreground;
        }
    }
    const platform::ConnectionCost cost = platform::QueryConnectionCost();
    if (platform::IsRestricted(cost) && !context.policy.backgroundFetchOnMetered) {
        Say(context, "not on this connection, which is " + platform::DescribeConnectionCost(cost) +
                         "; the release " + version + " is offered now instead");
        // Another release's stage is gone by now, so one that is for a release belongs to this
        // offer and stays for a later run.
        if (!stage->IsForARelease()) {
            stage->Discard();
        }
        return StagedOffer::Foreground;
    }
    if (!stage->PrepareFor(releaseText, *context.info.release)) {
        Say(context, "the stage " + stage->Folder() + " cannot be prepared; fetched now instead");
        stage->Discard();
        return StagedOffer::Foreground;
    }
    Say(context, "the client starts first; the release " + version + " is fetched after it, into " +
                     stage->Folder() + " (the connection is " +
                     platform::DescribeConnectionCost(cost) + ")");
    context.stage = std::move(stage);
    return StagedOffer::InBackground;
}

// RunUpdate calls this only when the query neither failed nor came back unusable, so a failed
// request does not cost a stage. One that another run holds is left alone.
void ForgetUnofferedStage(UpdateContext& context) {
    ReleaseStage stage(context.installDir);
    if (!stage.Exists() || stage.Claim() != platform::LockFile::Outcome::Taken) {
        return;
    }
    Say(context, "the staged release is no longer on offer; it is deleted, not installed");
    stage.Discard();
}

void FetchInBackground(UpdateContext& context) {
    context.ReleaseInstallDirectory();
    switch (platform::EnterBackgroundMode()) {
        case platform::BackgroundMode::CpuAndIo:
            Say(context, "at the lowest CPU and I/O priority");
            break;
        case platform::BackgroundMode::CpuOnly:
            Say(context, "at the lowest CPU priority; the system lowers no I/O priority");
            break;
        case platform::BackgroundMode::Unchanged:
            Say(context, "at normal priority, the system refused the lowest");
            break;
    }
    // Neither pointer is null after an InBackground answer: PlanStagedOffer gives it only past its
    // check for a release and once context.stage is filled.
    install::FetchIntoStage(*context.stage, context.info.packages, *context.info.release,
                            context.GetCurrentVersion(), context.log);
}

bool WaitsForUnmeteredConnection(const UpdateContext& context) {
    const auto& limit = context.policy.meteredForegroundLimitMiB;
    if (!limit) {
        return false;
    }
    const platform::ConnectionCost cost = platform::QueryConnectionCost();
    if (!platform::IsRestricted(cost)) {
        return false;
    }
    const auto bytes = OfferedBytes(context);
    const std::string size = bytes ? std::to_string(*bytes) + " bytes" : "of a size unknown";
    // The size must be strictly below the limit: with a limit of 50, 52,428,799 bytes are fetched
    // now and 52,428,800 wait. An unknown size waits too. The limit is widened first so that the
    // product is computed in 64 bits.
    if (bytes && *bytes < std::uint64_t{*limit} * kBytesPerMiB) {
        context.log.Write("update: the connection is " + platform::DescribeConnectionCost(cost) +
                          "; the release, " + size + ", is below the policy's " +
                          std::to_string(*limit) + " MiB and is fetched now");
        return false;
    }
    context.log.Write("update: the release " + context.GetLatestVersion() + ", " + size +
                      ", waits for a connection that is not metered (this one is " +
                      platform::DescribeConnectionCost(cost) +
                      "), as the organisation's policy asks; the client starts");
    return true;
}
