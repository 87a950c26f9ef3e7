#include "install/ReleaseRecord.h"

#include <fstream>
#include <random>

#include "install/EntryName.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace release_record {

namespace {

// A manifest lists at most a thousand files; a record far larger is none.
constexpr std::streamsize kMaxRecordBytes = 1 << 20;

platform::FilePath PathIn(const std::string& installDir) {
    return platform::PathFromAnsi(installDir + platform::kPathSeparator + kReleaseRecordName);
}

}  // namespace

std::optional<std::string> Read(const std::string& installDir) {
    std::ifstream file(PathIn(installDir), std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(kMaxRecordBytes) + 1, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (file.bad() || file.gcount() > kMaxRecordBytes) {
        return std::nullopt;
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

bool Replace(const std::string& installDir, const std::string& signedManifest) {
    const platform::FilePath path = PathIn(installDir);
    platform::FilePath written = path;
    written += ".new" + std::to_string(std::random_device{}());
    {
        std::ofstream file(written, std::ios::binary | std::ios::trunc);
        file << signedManifest;
        if (!file.flush()) {
            file.close();
            platform::RemoveFile(written);
            return false;
        }
    }
    if (platform::ReplaceFileWith(written, path)) {
        return true;
    }
    platform::RemoveFile(written);
    return false;
}

}  // namespace release_record
