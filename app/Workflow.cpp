#include "app/Workflow.h"

#include <algorithm>
#include <optional>

#include "app/BackgroundFetch.h"
#include "app/FirstStartWatch.h"
#include "app/UpdateContext.h"

#include "encoding/TextEncoding.h"
#include "http/RunProxy.h"
#include "install/ClientInspection.h"
#include "install/InstallTransaction.h"
#include "install/ReleaseStage.h"
#include "install/RevertedReleases.h"
#include "platform/FileSystem.h"
#include "platform/Module.h"
#include "platform/Policy.h"
#include "platform/VersionResource.h"
#include "record/Messages.h"
#include "serviceclient/UpdateQuery.h"
#include "wire/Product.h"

namespace {

constexpr char kUpdaterVersionQuery[] = "\\StringFileInfo\\080404b0\\FileVersion";

void CloseSplash(SplashWindow* splash) {
    if (splash != nullptr) {
        splash->PostClose();
    }
}

// The prompt names the installed and the latest version; when they are the
// same, the latest is marked "(new)".
std::string UpgradePromptText(const std::string& current, std::string latest) {
    if (current == latest) {
        latest += "(" + GetMessageText(msg::kNew) + ")";
    }
    return FormatMessageText(msg::kUpgradePrompt, current, latest);
}

bool UserAcceptsUpgrade(UpdateContext& context, WorkflowShell& shell) {
    const std::string text =
        UpgradePromptText(context.GetCurrentVersion(), context.GetLatestVersion());
    shell.InstallPromptHook();
    const bool accepted = shell.ShowMessageBox(text, MessageBoxKind::Question);
    shell.RemovePromptHook();
    context.log.Write(accepted ? "prompt: accepted" : "prompt: declined");
    return accepted;
}

void Warn(UpdateContext& context, WorkflowShell& shell, MessageId id) {
    const std::string text = GetMessageText(id);
    context.log.Write("warning shown: " + text);
    shell.ShowMessageBox(text, MessageBoxKind::Warning);
}

// The FileVersion of the updater's own version resource.
std::string UpdaterVersion() {
    return platform::QueryVersionString(platform::GetModuleFilePath(), kUpdaterVersionQuery)
        .value_or("of unknown version");
}

// The organisation's policy, for the machine and for the user; the log
// says what is in effect and what was ignored.
UpdatePolicy ReadPolicy(const RunLog& log) {
    std::vector<std::string> notes;
    UpdatePolicy policy = InterpretPolicy(
        platform::ReadPolicyValues(platform::PolicyScope::Machine, product::kPolicyKey),
        platform::ReadPolicyValues(platform::PolicyScope::User, product::kPolicyKey), notes);
    for (const std::string& note : notes) {
        log.Write(note);
    }
    log.Write(policy.Describe());
    return policy;
}

// Finishes or undoes what an interrupted install left, and logs it; holder
// says what holds it up when it cannot.
Recovery RecoverOnce(UpdateContext& context, std::string& holder) {
    platform::TakeHeldFileReport();  // only what this recovery meets is told
    platform::FilePath kept;
    const Recovery recovery = RecoverInterruptedInstall(context.installDir, &kept);
    if (!kept.empty()) {
        context.log.Write(
            "recovery: files that the interrupted install had not brought, moved "
            "aside into " +
            KeptFolderPath(context.installDir, kept));
    }
    holder = Utf8ToAnsi(platform::TakeHeldFileReport());
    if (holder.empty()) {
        holder = "a file of the update is in use, or the disk is full";
    }
    switch (recovery) {
        case Recovery::Nothing:
            break;
        case Recovery::Finished:
            context.log.Write("recovery: an interrupted install had committed, finished it");
            break;
        case Recovery::Undone:
            context.log.Write("recovery: an interrupted install undone, the old files are back");
            break;
        case Recovery::Unreadable:
            context.log.Write(
                "recovery: an interrupted install's journal cannot be read; it stays, with "
                "its backup, and blocks installs");
            break;
        case Recovery::Blocked:
            context.log.Write("recovery: an interrupted install could not be undone yet (" +
                              holder + "); its journal blocks installs until a later run can");
            break;
    }
    return recovery;
}

// A run that was killed while it replaced files, or whose undo failed, is
// finished or undone before anything reads the install directory; not under
// a running client, whose files it would pull away. One that cannot be, its
// files half old, half new, never starts the client: the user is told what
// holds it up and may try again; false when the user ends the run instead.
// *postponed, when given, says whether a running client held it off.
bool RecoverInstall(UpdateContext& context, WorkflowShell& shell, bool* postponed = nullptr) {
    const bool clientRuns = context.IsClientRunning(product::kClientExeName);
    if (postponed != nullptr) {
        *postponed = clientRuns;
    }
    if (clientRuns) {
        if (InstallTransaction::IsBlocked(context.installDir)) {
            context.log.Write("recovery: postponed, the client is running");
        }
        return true;
    }
    std::string holder;
    while (RecoverOnce(context, holder) == Recovery::Blocked) {
        const std::string text = FormatMessageText(msg::kRecoveryHeld, holder);
        context.log.Write("warning shown: " + text);
        if (!shell.ShowMessageBox(text, MessageBoxKind::RetryCancel)) {
            context.log.Write(
                "recovery: cancelled by the user; the client is not started on "
                "half-installed files");
            return false;
        }
    }
    return true;
}

// Without a window or a download thread nothing is fetched, and the run goes
// on to its end as after a download.
void DownloadAndInstall(UpdateContext& context, WorkflowShell& shell) {
    const std::unique_ptr<DownloadWindow> window = shell.CreateDownloadWindow();
    if (!window) {
        context.log.Write("download: no window could be made, nothing fetched");
        return;
    }
    DownloadThreadParam param{&context, window.get()};
    const std::unique_ptr<WorkflowThread> thread = shell.StartThread(&DownloadThread, &param);
    if (!thread) {
        context.log.Write("download: no thread could be started, nothing fetched");
        return;
    }
    shell.RunModal(*window);
    // The thread uses param, the window and the context until it returns;
    // the modal loop may have ended before, when something else destroyed
    // the window.
    thread->Join();
}

// Whether the release on offer is one this machine put back after its first
// start failed: it is not installed again.
bool OfferWasReverted(UpdateContext& context) {
    const auto reverted = reverted_releases::Find(context.installDir, context.GetLatestVersion());
    if (reverted) {
        context.log.Write("update: the release " + reverted->version +
                          " was put back on this machine after its first start failed (" +
                          reverted->why + "); it is not installed again");
    }
    return reverted.has_value();
}

// The client starts before its release is fetched in the background, once;
// a client the user started already is left to run.
void StartClientFirst(UpdateContext& context) {
    if (context.IsClientRunning(product::kClientExeName)) {
        context.log.Write("client: already running, not started again");
        return;
    }
    context.LaunchClient();
}

// A stage whose release is now installed has served; one whose packages did
// not all install stays for the next run, which checks it again.
void EmptyStageOnceInstalled(UpdateContext& context) {
    if (!context.stage) {
        return;
    }
    const bool allInstalled =
        !context.reports.empty() &&
        std::all_of(context.reports.begin(), context.reports.end(),
                    [](const PackageReport& report) { return CountsAsInstalled(report.outcome); });
    if (allInstalled) {
        context.stage->Discard();
        context.log.Write("background fetch: the stage is deleted, its release installed");
    }
}

// The run once it holds the install directory: ask the service, ask the
// user, fetch what is offered, and end with the client or the notice; or
// with the client whose first start watch is to watch. True when the
// release on offer is to be fetched in the background, once nothing of the
// updater shows.
bool RunUpdate(UpdateContext& context, SplashWindow* splash, WorkflowShell& shell,
               std::optional<FirstStartWatch>& watch) {
    if (splash != nullptr) {
        splash->ShowWindow(true, true);
    }
    bool recoveryPostponed = false;
    if (!RecoverInstall(context, shell, &recoveryPostponed)) {
        return false;
    }
    if (!context.policy.updatesEnabled) {
        context.log.Write(
            "update: turned off by the organisation's policy; the service is not asked");
        context.LaunchClient();
        return false;
    }
    context.log.Write(SettleRunProxy(context.policy, context.deployment.serviceUrl));
    context.ReadCurrentVersion();
    std::int32_t code = 0;
    context.info = QueryUpdate(context.ForQueries(), &code);
    if (context.info.HasPackagesToFetch()) {
        if (OfferWasReverted(context)) {
            context.LaunchClient();
            return false;
        }
        const StagedOffer offer =
            context.deployment.backgroundFetch ? PlanStagedOffer(context) : StagedOffer::Foreground;
        if (offer == StagedOffer::InBackground || offer == StagedOffer::LeftToOtherRun) {
            StartClientFirst(context);
            return offer == StagedOffer::InBackground;
        }
        if (offer == StagedOffer::Foreground && WaitsForUnmeteredConnection(context)) {
            context.LaunchClient();
            return false;
        }
        if (context.IsClientRunning(product::kClientExeName)) {
            Warn(context, shell, msg::kClientRunning);
            return false;
        }
        // A client that ran at the start held the recovery off: what an
        // interrupted run left (a first-start watch cut short) is finished
        // before this run installs, so that a put-back takes this run's
        // release and nothing more.
        if (recoveryPostponed && !RecoverInstall(context, shell)) {
            return false;
        }
        // A first installation is not asked about.
        if (context.GetCurrentVersion() == kFallbackVersion) {
            context.log.Write("prompt: none, a first installation");
        } else if (!UserAcceptsUpgrade(context, shell)) {
            return false;
        }
        if (splash != nullptr) {
            splash->ShowWindow(false, false);
        }
        // A first installation has nothing to go back to.
        context.keepBackupsForFirstStart = context.deployment.firstStartWatch.count() > 0 &&
                                           context.GetCurrentVersion() != kFallbackVersion;
        DownloadAndInstall(context, shell);
        EmptyStageOnceInstalled(context);
        // A commit whose undo failed too left files half old, half new.
        if (InstallTransaction::IsBlocked(context.installDir) && !RecoverInstall(context, shell)) {
            return false;
        }
    } else if (code == kQueryRequestFailed) {
        Warn(context, shell, msg::kTimeout);
    } else if (code == kQueryAnswerUnusable) {
        Warn(context, shell, msg::kDataError);
    } else if (context.deployment.backgroundFetch) {
        ForgetUnofferedStage(context);
    }

    if (context.info.status == UpdateInfo::kNoticeStatus) {
        context.log.Write("notice shown instead of the client: " + context.GetTip());
        shell.ShowMessageBox(context.GetTip(), MessageBoxKind::Information);
    } else if (FirstStartWatch::Wanted(context)) {
        watch.emplace(context);
    } else {
        context.LaunchClient();
        context.SendReport();
    }
    return false;
}

}  // namespace

void DownloadThread(void* argument) {
    auto* param = static_cast<DownloadThreadParam*>(argument);
    if (param == nullptr || param->context == nullptr || param->window == nullptr) {
        return;
    }
    // Nothing the download meets may end the process or keep the window.
    try {
        param->context->DownloadPackages(param->window);
    } catch (...) {
        param->context->log.Write("download: stopped by an unexpected error");
    }
    param->window->PostClose();
}

std::int32_t UpdateWorker(SplashWindow* splash, WorkflowShell& shell, Deployment deployment) {
    UpdateContext context(std::move(deployment));
    if (!context.CheckSingleInstance()) {
        // The log is the other run's; this one leaves it alone.
        shell.ShowMessageBox(GetMessageText(msg::kAnotherRun), MessageBoxKind::Warning);
    } else {
        context.log.Open(context.installDir);
        context.log.Write("start: autoupdate " + UpdaterVersion());
        context.policy = ReadPolicy(context.log);
        std::optional<FirstStartWatch> watch;
        const bool fetchInBackground = RunUpdate(context, splash, shell, watch);
        // Nothing of the updater shows while it watches or fetches.
        if (watch || fetchInBackground) {
            CloseSplash(splash);
            splash = nullptr;
        }
        if (watch) {
            watch->Finish([&] { return RecoverInstall(context, shell); });
        }
        if (fetchInBackground) {
            FetchInBackground(context);
        }
        context.log.Write("end: exit code 0");
    }
    CloseSplash(splash);
    return 0;
}
