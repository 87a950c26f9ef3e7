#include "install/InstalledPackages.h"

#include <algorithm>

#include "platform/AsciiCase.h"
#include "platform/Path.h"
#include "platform/Profile.h"

namespace {

constexpr char kFileName[] = "update.ini";
constexpr char kDigestKey[] = "MD5";
// The buffers of the Win32 reader, whose limits the record keeps.
constexpr std::size_t kSectionNamesBufferSize = 512;
constexpr std::size_t kDigestBufferSize = 256;

}  // namespace

namespace installed_packages {

std::string PathIn(const std::string& installDir) {
    return installDir + platform::kPathSeparator + kFileName;
}

bool IsInstalled(const std::string& fileName,
                 const std::vector<std::pair<std::string, std::string>>& entries) {
    const auto package = ParsePackageName(fileName);
    if (!package) {
        return false;
    }
    for (const auto& [section, digest] : entries) {
        if (platform::EqualsIgnoringAsciiCase(section, package->name)) {
            return !digest.empty() && digest == package->digest;
        }
    }
    return false;
}

bool Record(const std::string& recordPath, const std::string& name, const std::string& digest) {
    return platform::WriteProfileValue(recordPath, name, kDigestKey, digest);
}

}  // namespace installed_packages

std::vector<std::pair<std::string, std::string>> ReadInstalledPackages(const std::string& iniPath) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (std::string name : platform::ReadProfileSectionNames(iniPath, kSectionNamesBufferSize)) {
        std::string digest =
            platform::ReadProfileValue(iniPath, name, kDigestKey, "", kDigestBufferSize);
        entries.emplace_back(platform::ToLowerAscii(std::move(name)), std::move(digest));
    }
    return entries;
}
