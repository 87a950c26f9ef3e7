#pragma once

#include <optional>
#include <string>
#include <vector>

#include "http/BackgroundDigest.h"
#include "platform/FileSystem.h"
#include "platform/InputFile.h"
#include "platform/LockFile.h"

struct ReleaseFile;
struct ReleaseManifest;

// The release fetched in the background while the client runs, kept in a
// folder of its own beside the install directory (its path + ".stage"), so
// that nothing in the install directory changes and none of the client's
// files is held. It holds one release at most, marked by the SHA-256 of its
// signed text, and only that release's files, none larger than the release
// says: each package arrives as NAME.part, and becomes NAME, flushed, only
// once it has its release's size and SHA-256.
class ReleaseStage {
public:
    explicit ReleaseStage(const std::string& installDir);
    ReleaseStage(const ReleaseStage&) = delete;
    ReleaseStage& operator=(const ReleaseStage&) = delete;

    // Claims the stage for this process as long as the object lives (a
    // lock file in it, which goes when the process ends, killed too):
    // HeldElsewhere while another run fetches into it. The folder is made
    // when missing.
    platform::LockFile::Outcome Claim();
    // Whether the folder is there at all.
    bool Exists() const;
    // Whether it is the stage of some release, and of the release whose
    // signed text is releaseText.
    bool IsForARelease() const;
    bool IsFor(const std::string& releaseText) const;
    // Whether it is the stage of that release and holds every one of
    // packages (download addresses, whose file names count) whole.
    bool HoldsAll(const std::string& releaseText, const ReleaseManifest& release,
                  const std::vector<std::string>& packages) const;
    // Whether it holds the release's file whole: kept, at its signed size.
    bool HoldsWhole(const ReleaseFile& file) const;
    // Makes it the stage of that release: keeps what it holds of the
    // release's files, removes everything else. Needs the claim.
    bool PrepareFor(const std::string& releaseText, const ReleaseManifest& release);
    // Removes the folder and all it holds; the claim goes with it.
    bool Discard();

    // Where a package arrives, and where it lies once it is whole.
    std::string PartPath(const std::string& fileName) const;
    std::string FilePath(const std::string& fileName) const;
    // Makes NAME.part NAME, flushed first: only once it has been checked.
    bool Keep(const std::string& fileName);

    // Opens the staged file and checks it against the release again; held
    // stays open, so that nobody writes the file before it is unpacked.
    // Its digests when it has the release's size and SHA-256.
    static std::optional<BackgroundDigest::Digests> Check(const std::string& path,
                                                          const ReleaseFile& file,
                                                          platform::InputFile& held);

    const std::string& Folder() const { return folder_; }

private:
    std::string InFolder(const std::string& name) const;
    // The SHA-256 of the staged release's text.
    std::optional<std::string> Mark() const;

    std::string folder_;
    platform::LockFile claim_;
};
