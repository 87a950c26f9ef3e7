#include "install/PackageDownload.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "DeploymentSettings.h"
#include "app/Product.h"
#include "install/ClientInspection.h"
#include "install/DownloadWindow.h"
#include "install/InstallTransaction.h"
#include "install/PackageInstaller.h"
#include "install/ProgressRecord.h"
#include "platform/AsciiCase.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "service/Conversions.h"
#include "service/HttpClient.h"
#include "service/ServiceConfig.h"

namespace {

constexpr char kTemporaryArchive[] = "temp.zip";
constexpr std::size_t kMd5HexLength = 32;

bool IsMd5Text(const std::string& text) {
    return text.size() == kMd5HexLength &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// A digest of 32 hex digits is the MD5 of the package file; other digest
// texts say nothing about the bytes and are not checked. md5 is what the
// download computed as the bytes arrived.
bool MatchesItsDigest(const std::string& fileName, const std::string& md5) {
    if (!settings::kVerifyPackageDigest) {
        return true;
    }
    const auto package = progress_record::ParsePackageName(fileName);
    if (!package || !IsMd5Text(package->digest)) {
        return true;
    }
    return platform::EqualsIgnoringAsciiCase(md5, package->digest);
}

// Unpacks the package and records it as one step, unless the client was
// started meanwhile: then nothing in place is touched.
bool Install(const std::string& archivePath, const std::string& installDir,
             const std::string& fileName) {
    const auto transaction = InstallTransaction::Begin(installDir);
    if (!transaction || !StagePackage(archivePath, *transaction)) {
        return false;
    }
    const std::string clientExePath =
        installDir + platform::kPathSeparator + product::kClientExeName;
    if (install::IsClientRunning(product::kClientExeName, clientExePath)) {
        return false;
    }
    const auto package = progress_record::ParsePackageName(fileName);
    return (!package || transaction->StageRecord(package->name, package->digest)) &&
           transaction->Commit();
}

}  // namespace

bool install::DownloadPackages(const std::vector<std::string>& packages,
                               const std::string& installDir, const std::string& clientVersion,
                               DownloadWindow* window) {
    if (window == nullptr || !window->IsWindowAlive()) {
        return false;
    }
    if (packages.empty()) {
        return true;
    }
    HttpClient client;
    client.SetUserAgent(BuildUserAgent(clientVersion).c_str());
    client.SetCallback(window, nullptr);
    window->m_nPackageCount = static_cast<std::int32_t>(packages.size());

    const std::string archivePath = installDir + platform::kPathSeparator + kTemporaryArchive;
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const std::string& url = packages[i];
        const auto slash = url.rfind('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string fileName = url.substr(slash + 1);
        window->m_nPackageIndex = static_cast<std::int32_t>(i);

        const bool fetched = client.DownloadToFile(url.c_str(), archivePath.c_str());
        // A package that does not match its digest or cannot be installed
        // whole is handled like a failed transfer: the same report and pause.
        // The file stays open until it is unpacked, so that nobody can write
        // it between the check and the unpacking.
        const bool installed = fetched && MatchesItsDigest(fileName, client.GetDownloadMd5Hex()) &&
                               Install(archivePath, installDir, fileName);
        client.CloseFile();
        if (fetched && !installed) {
            ReportFailure(*window, url.c_str());
        }
        if (!installed) {
            std::this_thread::sleep_for(ActiveServiceConfig().pauseAfterFailedPackage);
        }
        platform::DeleteFileAt(archivePath);
    }
    return true;
}
