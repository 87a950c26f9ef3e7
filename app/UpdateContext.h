#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/LockFile.h"
#include "platform/NamedMutex.h"
#include "platform/Process.h"
#include "record/Deployment.h"
#include "record/RunLog.h"
#include "record/UpdatePolicy.h"
#include "serviceclient/QueryInputs.h"
#include "serviceclient/UpdateInfo.h"
#include "wire/PackageReport.h"

class DownloadWindow;
class ReleaseStage;

// The record of one update run, owned by the update worker from its start to
// its end. The worker writes it; the
// download thread reads packages, installDir and currentVersion while the
// worker waits in the download window's modal loop, and writes reports, which
// the worker reads once the thread has ended; so no field is written by two
// threads.
class UpdateContext {
public:
    // Derives the paths and creates installDir when it is missing.
    explicit UpdateContext(Deployment built);
    ~UpdateContext();
    UpdateContext(const UpdateContext&) = delete;
    UpdateContext& operator=(const UpdateContext&) = delete;

    // True when no other run for the same install directory exists: in this
    // session (the named mutex), nor in another session or on another
    // machine that shares the folder (the lock file in it). The claim lasts
    // as long as this record.
    bool CheckSingleInstance();

    // Reads the installed client's version into currentVersion, and logs it.
    void ReadCurrentVersion();
    std::string GetCurrentVersion() const { return currentVersion; }
    std::string GetLatestVersion() const { return info.latestVersion; }
    std::string GetTip() const { return info.tip; }

    // Fetches, unpacks and records every package of info.packages, reporting
    // to window; false only when window is null or its window is gone.
    bool DownloadPackages(DownloadWindow* window);

    // True when a process named exeName runs from clientExePath.
    bool IsClientRunning(const std::string& exeName) const;

    // What the service's queries and the report need of this run.
    QueryInputs ForQueries() const;
    // Sends what became of the packages offered, when the service asked.
    void SendReport() const;

    // Gives up the claim on the install directory before the run ends, for
    // a background fetch that may outlast the next start.
    void ReleaseInstallDirectory();

    // Starts the client with the encrypted launch token; always true.
    bool LaunchClient() const;
    // The same start, for the caller to watch; nullptr, logged, when the
    // client cannot be started.
    std::unique_ptr<platform::WatchedProcess> LaunchWatchedClient() const;

    // What the vendor built the updater for.
    const Deployment deployment;
    // The directory of the updater's own executable, without trailing separator.
    std::string moduleDir;
    // The roaming application-data folder + "MarlowBridge_KvRendalmoorEditionDeskA64".
    std::string installDir;
    // installDir + "MarlowBridge.exe".
    std::string clientExePath;
    // The installed client's product version, "1.101" when none can be read.
    std::string currentVersion;
    UpdateInfo info;
    // Set by the worker before the download: each install keeps its backup
    // until the client's first start has been watched.
    bool keepBackupsForFirstStart = false;
    // The release fetched before in the background (see ReleaseStage.h),
    // claimed for this run, that the download installs from, or that the
    // run fetches into once the client runs; null: none.
    std::unique_ptr<ReleaseStage> stage;
    // What became of each package offered, in order.
    std::vector<PackageReport> reports;
    // The organisation's policy, read once the run holds the install
    // directory.
    UpdatePolicy policy;
    platform::NamedMutex instanceMutex;
    // autoupdate.lock in installDir, held for the whole run.
    platform::LockFile instanceLock;
    // What the run did, opened once the run holds the install directory.
    RunLog log;

private:
    void InitPaths();
};
