#include "install/PackageDownload.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "DeploymentSettings.h"
#include "install/DownloadWindow.h"
#include "install/PackageInstaller.h"
#include "install/ProgressRecord.h"
#include "platform/AsciiCase.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"
#include "service/Conversions.h"
#include "service/HttpClient.h"

namespace {

constexpr char kTemporaryArchive[] = "temp.zip";
constexpr auto kPauseAfterFailure = std::chrono::milliseconds(1000);
constexpr std::size_t kMd5HexLength = 32;

// A package file name is name_digest.zip: the package name before the first
// "_", its digest text between that and the first ".zip".
struct PackageName {
    std::string name;
    std::string digest;
};

std::optional<PackageName> ParsePackageName(const std::string& fileName) {
    const auto underscore = fileName.find('_');
    const auto extension = fileName.find(".zip");
    if (underscore == std::string::npos || extension == std::string::npos) {
        return std::nullopt;
    }
    const auto digestEnd = std::max(extension, underscore + 1);
    return PackageName{fileName.substr(0, underscore),
                       fileName.substr(underscore + 1, digestEnd - underscore - 1)};
}

bool IsMd5Text(const std::string& text) {
    return text.size() == kMd5HexLength &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// A digest of 32 hex digits is the MD5 of the package file; other digest
// texts say nothing about the bytes and are not checked.
bool MatchesItsDigest(const std::string& fileName, const std::string& archivePath) {
    if (!settings::kVerifyPackageDigest) {
        return true;
    }
    const auto package = ParsePackageName(fileName);
    if (!package || !IsMd5Text(package->digest)) {
        return true;
    }
    return platform::EqualsIgnoringAsciiCase(FileMd5Hex(archivePath), package->digest);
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
    const std::string recordPath = progress_record::PathIn(installDir);
    for (std::size_t i = 0; i < packages.size(); ++i) {
        const std::string& url = packages[i];
        const auto slash = url.rfind('/');
        if (slash == std::string::npos) {
            continue;
        }
        const std::string fileName = url.substr(slash + 1);
        window->m_nPackageIndex = static_cast<std::int32_t>(i);

        bool fetched = client.DownloadToFile(url.c_str(), archivePath.c_str());
        client.CloseFile();
        if (fetched && !MatchesItsDigest(fileName, archivePath)) {
            // Handled like a failed transfer: the same report and pause.
            ReportFailure(*window, url.c_str());
            fetched = false;
        }
        if (fetched) {
            const auto package = ParsePackageName(fileName);
            if (InstallPackage(archivePath, installDir) && package) {
                progress_record::Record(recordPath, package->name, package->digest);
            }
        } else {
            std::this_thread::sleep_for(kPauseAfterFailure);
        }
        platform::DeleteFileAt(archivePath);
    }
    return true;
}
