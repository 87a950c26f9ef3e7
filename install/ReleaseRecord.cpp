#include "install/ReleaseRecord.h"

#include "install/EntryName.h"
#include "install/KeptText.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace release_record {

namespace {

// A manifest lists at most a thousand files; a record far larger is none.
constexpr std::size_t kMaxRecordBytes = 1 << 20;

platform::FilePath PathIn(const std::string& installDir) {
    return platform::PathFromAnsi(installDir + platform::kPathSeparator + kReleaseRecordName);
}

}  // namespace

std::optional<std::string> Read(const std::string& installDir) {
    return kept_text::Read(PathIn(installDir), kMaxRecordBytes).text;
}

}  // namespace release_record
