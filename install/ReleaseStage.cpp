/*
 * Apart from the claim, the stage's state lies on disk and is read again at each call: a mark
 * naming one release, finished files, and partial ones. A fetching run calls Claim, then
 * PrepareFor, which clears out what belongs to another release, then lets packages arrive at
 * PartPath and renames them with Keep. HoldsAll and HoldsWhole judge by mark, name and size, which
 * is quick; Check hashes the content.
 */
#include "install/ReleaseStage.h"

#include <set>
#include <system_error>
#include <vector>

#include "encoding/Digest.h"
#include "install/KeptText.h"
#include "platform/Path.h"
#include "wire/PackageName.h"
#include "wire/ReleaseManifest.h"

namespace {

constexpr char kStageSuffix[] = ".stage";
constexpr char kMarkName[] = "release.sha256";
constexpr char kClaimName[] = "fetch.lock";
constexpr char kPartSuffix[] = ".part";
// A SHA-256 is 32 bytes, two hex digits each, which makes 64 characters.
constexpr std::size_t kMarkBytes = 64;
constexpr std::size_t kCheckChunkBytes = 1 << 20;

std::string MarkOf(const std::string& releaseText) {
    return Sha256Hex(releaseText.data(), releaseText.size());
}

}  // namespace

// The suffix is appended to the path as given: "/opt/app" gives its neighbour "/opt/app.stage",
// but "/opt/app/" would give a folder inside the install directory.
ReleaseStage::ReleaseStage(const std::string& installDir) : folder_(installDir + kStageSuffix) {}

std::string ReleaseStage::InFolder(const std::string& name) const {
    return folder_ + platform::kPathSeparator + name;
}

std::string ReleaseStage::PartPath(const std::string& fileName) const {
    return InFolder(fileName + kPartSuffix);
}

std::string ReleaseStage::FilePath(const std::string& fileName) const {
    return InFolder(fileName);
}

platform::LockFile::Outcome ReleaseStage::Claim() {
    if (claim_.IsHeld()) {
        return platform::LockFile::Outcome::Taken;
    }
    // The lock file lies in the folder, so the folder has to exist before the lock can be taken.
    if (!platform::MakeDirectory(platform::PathFromAnsi(folder_))) {
        return platform::LockFile::Outcome::Failed;
    }
    return claim_.Take(platform::PathFromAnsi(InFolder(kClaimName)));
}

bool ReleaseStage::Exists() const {
    return platform::IsDirectoryPath(platform::PathFromAnsi(folder_));
}

std::optional<std::string> ReleaseStage::Mark() const {
    return kept_text::Read(platform::PathFromAnsi(InFolder(kMarkName)), kMarkBytes).text;
}

bool ReleaseStage::IsForARelease() const {
    return Mark().has_value();
}

bool ReleaseStage::IsFor(const std::string& releaseText) const {
    // A missing or unreadable mark is nullopt, which equals no string, so such a stage belongs to
    // no release.
    return Mark() == MarkOf(releaseText);
}

bool ReleaseStage::HoldsAll(const std::string& releaseText, const ReleaseManifest& release,
                            const std::vector<std::string>& packages) const {
    // An empty list counts as not held; otherwise the loop below would answer true without having
    // looked at a file.
    if (packages.empty() || !IsFor(releaseText)) {
        return false;
    }
    for (const std::string& url : packages) {
        const ReleaseFile* file = release.Find(PackageFileName(url));
        if (file == nullptr || !HoldsWhole(*file)) {
            return false;
        }
    }
    return true;
}

bool ReleaseStage::HoldsWhole(const ReleaseFile& file) const {
    platform::InputFile staged;
    // Size alone is enough here because a file gets this name only through Keep; a partial
    // "a.zip.part" is not found under "a.zip".
    return staged.Open(platform::PathFromAnsi(FilePath(file.name))) && staged.Size() == file.size;
}

bool ReleaseStage::PrepareFor(const std::string& releaseText, const ReleaseManifest& release) {
    const bool sameRelease = IsFor(releaseText);
    // The lock file stays even when the release changes, since this process holds its claim
    // through it.
    std::set<std::string> kept = {kClaimName};
    if (sameRelease) {
        kept.insert(kMarkName);
        for (const ReleaseFile& file : release.files) {
            kept.insert(file.name);
            kept.insert(file.name + kPartSuffix);
        }
    }
    std::error_code error;
    // Collected first and removed afterwards: whether a directory iterator notices entries deleted
    // during the walk is unspecified.
    std::vector<platform::FilePath> unwanted;
    for (const auto& entry :
         std::filesystem::directory_iterator(platform::PathFromAnsi(folder_), error)) {
        if (kept.count(platform::PathToUtf8(entry.path().filename())) == 0) {
            unwanted.push_back(entry.path());
        }
    }
    if (error) {
        return false;
    }
    for (const platform::FilePath& path : unwanted) {
        if (!platform::RemoveTree(path)) {
            return false;
        }
    }
    // The new mark is written last, after the old files are gone. A run cut short before this
    // leaves the old mark or none, so the next PrepareFor clears the folder again instead of
    // taking leftovers for the new release's files.
    return sameRelease ||
           kept_text::Keep(platform::PathFromAnsi(InFolder(kMarkName)), MarkOf(releaseText), true);
}

bool ReleaseStage::Discard() {
    // Released first because the lock file is in the folder about to be removed.
    claim_.Release();
    return platform::RemoveTree(platform::PathFromAnsi(folder_));
}

bool ReleaseStage::Keep(const std::string& fileName) {
    const platform::FilePath part = platform::PathFromAnsi(PartPath(fileName));
    // Flushed before the rename, so that the final name does not come to stand for data a power
    // loss can still take. If the flush fails, the file keeps its partial name.
    return platform::FlushFile(part) &&
           platform::ReplaceFileWith(part, platform::PathFromAnsi(FilePath(fileName)));
}

std::optional<BackgroundDigest::Digests> ReleaseStage::Check(const std::string& path,
                                                             const ReleaseFile& file,
                                                             platform::InputFile& held) {
    if (!held.Open(platform::PathFromAnsi(path), platform::InputFile::Sharing::ReadOnly) ||
        held.Size() != file.size) {
        return std::nullopt;
    }
    BackgroundDigest digest;
    std::vector<char> buffer(kCheckChunkBytes);
    for (std::uint64_t offset = 0; offset < held.Size();) {
        const std::size_t count = held.ReadAt(offset, buffer.data(), buffer.size());
        // A read that brings nothing before the end would leave offset where it is and the loop
        // running forever.
        if (count == 0) {
            return std::nullopt;
        }
        digest.Update(buffer.data(), count);
        offset += count;
    }
    BackgroundDigest::Digests digests = digest.Finish();
    if (digests.sha256 != file.sha256) {
        return std::nullopt;
    }
    return digests;
}
