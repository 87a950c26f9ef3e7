#include "app/UpdateContext.h"

#include <algorithm>

#include "install/ClientInspection.h"
#include "install/ClientLaunch.h"
#include "install/EntryName.h"
#include "install/PackageDownload.h"
#include "install/ReleaseStage.h"
#include "platform/FileSystem.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "serviceclient/OutcomeReport.h"
#include "wire/Product.h"
#include "wire/ReleaseManifest.h"

UpdateContext::UpdateContext(Deployment built) : deployment(std::move(built)) {
    InitPaths();
}

UpdateContext::~UpdateContext() = default;

void UpdateContext::InitPaths() {
    moduleDir = platform::DirectoryPart(platform::GetModuleFilePath());
    installDir = platform::GetRoamingAppDataDirectory() + platform::kPathSeparator +
                 product::kName + "_" + product::kEdition;
    if (!platform::DirectoryExists(installDir)) {
        platform::CreateOneDirectory(installDir);
    }
    clientExePath = installDir + platform::kPathSeparator + product::kName + ".exe";
}

// The mutex is named after the client's path without its separators, so two
// runs conflict exactly when they would update the same install directory.
bool UpdateContext::CheckSingleInstance() {
    std::string name = clientExePath;
    name.erase(std::remove(name.begin(), name.end(), platform::kPathSeparator), name.end());
    if (instanceMutex.Create(name) == platform::NamedMutex::Outcome::AlreadyExists) {
        return false;
    }
    // A lock that cannot be made at all (a folder that cannot be written)
    // does not stop the run, as a mutex that cannot be made does not.
    return instanceLock.Take(
               platform::PathFromAnsi(installDir + platform::kPathSeparator + kLockFileName)) !=
           platform::LockFile::Outcome::HeldElsewhere;
}

void UpdateContext::ReadCurrentVersion() {
    currentVersion = GetProductVersion(clientExePath);
    log.Write(currentVersion == kFallbackVersion
                  ? "client: none installed (version " + currentVersion + ")"
                  : "client: version " + currentVersion);
}

QueryInputs UpdateContext::ForQueries() const {
    return {deployment, policy, log, installDir, currentVersion};
}

void UpdateContext::SendReport() const {
    SendOutcomeReport(ForQueries(), info, reports);
}

bool UpdateContext::DownloadPackages(DownloadWindow* window) {
    return install::DownloadPackages(deployment, info.packages, installDir, currentVersion, window,
                                     log, reports, info.release.get(), info.releaseText,
                                     keepBackupsForFirstStart, stage.get());
}

void UpdateContext::ReleaseInstallDirectory() {
    instanceLock.Release();
    instanceMutex.Close();
}

bool UpdateContext::IsClientRunning(const std::string& exeName) const {
    return install::IsClientRunning(exeName, clientExePath);
}

// The result says nothing (the run goes on as before); the log tells.
bool UpdateContext::LaunchClient() const {
    log.Write(install::LaunchClient(moduleDir, clientExePath, deployment.serviceUrl, log)
                  ? "client started"
                  : "client could not be started");
    return true;
}

std::unique_ptr<platform::WatchedProcess> UpdateContext::LaunchWatchedClient() const {
    auto client =
        install::LaunchWatchedClient(moduleDir, clientExePath, deployment.serviceUrl, log);
    log.Write(client ? "client started, its first start watched" : "client could not be started");
    return client;
}
