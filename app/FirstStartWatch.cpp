/*
 * Starts the newly installed client, waits for it to crash, end or outlast the watch, and then
 * keeps the release or puts the previous one back. The constructor already starts the client;
 * Finish must follow, as it does the waiting and acts on the verdict. A null client_ means the
 * client could not be started and is treated as a crash. Each path through Finish ends by sending
 * the report, after the outcomes have been corrected.
 */
#include "app/FirstStartWatch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/UpdateContext.h"
#include "install/ClientInspection.h"
#include "install/KeptFolder.h"
#include "install/ReleaseTrial.h"

namespace {

using Outcome = PackageReport::Outcome;

// The status as a report carries it: "c0000005", "signal-11".
std::string ReportedStatus(const platform::ProcessEnd& end) {
    if (end.signalled) {
        return "signal-" + std::to_string(end.status);
    }
    char hex[16];
    // Padded to eight hex digits, so a status of 5 reads "00000005".
    std::snprintf(hex, sizeof(hex), "%08lx", static_cast<unsigned long>(end.status));
    return hex;
}

}  // namespace

bool FirstStartWatch::Wanted(const UpdateContext& context) {
    return context.deployment.firstStartWatch.count() > 0 &&
           std::any_of(
               context.reports.begin(), context.reports.end(),
               [](const PackageReport& report) { return CountsAsInstalled(report.outcome); });
}

FirstStartWatch::FirstStartWatch(UpdateContext& context)
    : context_(context), client_(context.LaunchWatchedClient()) {}

void FirstStartWatch::Finish(const std::function<bool()>& finishUndo) {
    const auto watch = context_.deployment.firstStartWatch;
    // Counted from here, not from the client's start in the constructor.
    const auto started = std::chrono::steady_clock::now();
    std::optional<platform::ProcessEnd> end;
    // A client that never started gets an end made up here, so that it takes the same path as a
    // crash. An end still empty after the wait means the client is running.
    if (!client_) {
        end.emplace();
        end->crashed = true;
        end->description = "it could not be started";
    } else {
        end = client_->WaitForEnd(watch);
    }
    const std::string after = RunLog::Seconds(std::chrono::steady_clock::now() - started);
    if (!end || !end->crashed) {
        release_trial::Keep(context_.installDir);
        context_.log.Write(end ? "first start: the client ended after " + after + " (" +
                                     end->description + "), not a crash; the release is kept"
                               : "first start: the client still runs after " + after +
                                     "; the release is kept");
        context_.SendReport();
        return;
    }
    context_.log.Write("first start: the client failed after " + after + ": " + end->description);
    PutBack(*end, finishUndo);
}

void FirstStartWatch::PutBack(const platform::ProcessEnd& end,
                              const std::function<bool()>& finishUndo) {
    const bool noStart = !client_;
    // Rewrites only the reports that count as installed; a package that failed by itself keeps its
    // own outcome and reason. Without a start there is no real status, so it stays empty.
    const auto mark = [&](Outcome outcome) {
        for (PackageReport& report : context_.reports) {
            if (CountsAsInstalled(report.outcome)) {
                report.outcome = outcome;
                report.reason =
                    noStart ? PackageReport::Reason::NoStart : PackageReport::Reason::Crash;
                report.status = noStart ? std::string() : ReportedStatus(end);
            }
        }
    };
    // Checked before Revert, because RunUpdate has no backups kept for a first installation.
    if (context_.GetCurrentVersion() == kFallbackVersion) {
        context_.log.Write(
            "first start: a first installation has no release to go back to; its files stay");
        mark(Outcome::Failed);
        context_.SendReport();
        return;
    }
    const std::string& version = context_.GetLatestVersion();
    platform::FilePath kept;
    const bool putBack =
        release_trial::Revert(context_.installDir, version, end.description, &kept);
    if (!kept.empty()) {
        context_.log.Write("first start: files written since the install, moved aside into " +
                           KeptFolderPath(context_.installDir, kept));
    }
    mark(Outcome::Reverted);
    if (putBack) {
        context_.log.Write("first start: the release " + version + " is put back, " +
                           context_.GetCurrentVersion() +
                           " is back; it is not installed again on this machine");
    } else {
        context_.log.Write("first start: the release " + version +
                           " could not be put back whole yet; the client is not started on "
                           "half-installed files");
    }
    // finishUndo runs only when Revert did not finish. UpdateWorker passes RecoverInstall, which
    // can ask the user to retry; if it returns false, no client starts, but the report is still
    // sent.
    if (putBack || finishUndo()) {
        context_.LaunchClient();
    }
    context_.SendReport();
}
