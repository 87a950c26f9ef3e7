#include "record/UpdateContext.h"

#include <algorithm>

#include "install/ClientInspection.h"
#include "install/ClientLaunch.h"
#include "install/EntryName.h"
#include "install/PackageDownload.h"
#include "platform/FileSystem.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "wire/Product.h"
#include "wire/ReleaseManifest.h"

UpdateContext::UpdateContext() {
    InitPaths();
}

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

bool UpdateContext::DownloadPackages(DownloadWindow* window) {
    return install::DownloadPackages(info.packages, installDir, currentVersion, window, log,
                                     reports, info.release.get(), info.releaseText,
                                     keepBackupsForFirstStart);
}

bool UpdateContext::IsClientRunning(const std::string& exeName) const {
    return install::IsClientRunning(exeName, clientExePath);
}

// The result says nothing (the run goes on as before); the log tells.
bool UpdateContext::LaunchClient() const {
    log.Write(install::LaunchClient(moduleDir, clientExePath) ? "client started"
                                                              : "client could not be started");
    return true;
}

std::unique_ptr<platform::WatchedProcess> UpdateContext::LaunchWatchedClient() const {
    auto client = install::LaunchWatchedClient(moduleDir, clientExePath);
    log.Write(client ? "client started, its first start watched" : "client could not be started");
    return client;
}
