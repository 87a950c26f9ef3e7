#pragma once

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/FileSystem.h"

// Replaces files of the install directory as one step. A package's files are
// first staged in the work folder (install directory/autoupdate.work), then
// moved into place with the record last; every file they replace is kept
// until the whole package is in. A failure puts back what was moved, and a
// journal in the work folder lets the next run finish or undo a transaction
// that a killed process or a power cut interrupted: afterwards every file is
// the old one or the new one, and the record agrees.
class InstallTransaction {
public:
    // Starts with an empty work folder; nullptr when it cannot be made, or
    // when an interrupted transaction's journal is still there.
    static std::unique_ptr<InstallTransaction> Begin(const std::string& installDir);
    // Without a commit, nothing in place changes and the work folder goes.
    ~InstallTransaction();
    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;

    // The install directory.
    const platform::FilePath& Root() const { return root_; }

    // Makes room for the new version of relative ("/"-separated): its
    // folders; false when they cannot be made. A name staged twice keeps
    // the later file.
    bool StageFile(const platform::FilePath& relative);
    bool StageDirectory(const platform::FilePath& relative);
    // Where the new version of relative is written once it is staged; any
    // thread may ask.
    platform::FilePath StagedPath(const platform::FilePath& relative) const {
        return staging_ / relative;
    }
    // Where a scratch file may go (a nested archive too large for memory),
    // as an ANSI path; name is ASCII.
    std::string ScratchPath(const std::string& name) const;
    // The record entry to write with the files: [name] MD5=digest.
    bool StageRecord(const std::string& name, const std::string& digest);

    // Moves everything staged into place. False, with everything put back,
    // when a target is read-only, hidden or system, in use, or any step
    // fails.
    bool Commit();

private:
    InstallTransaction(std::string installDir, platform::FilePath root);
    std::string WorkPathAnsi() const;

    // A name relative to the install directory, as the package gives it.
    using Name = platform::FilePath::string_type;

    bool MakeStagingFolders(const Name& relative);

    std::string installDir_;  // ANSI
    platform::FilePath root_;
    platform::FilePath work_;
    platform::FilePath staging_;
    // What is staged: every folder that exists in the staging folder, and
    // every file; the record apart. Hashed, as a package may hold tens of
    // thousands of files.
    std::unordered_set<Name> stagedFolders_;
    std::unordered_set<Name> stagedFiles_;
    bool recordStaged_ = false;
    // Set once Commit has moved anything: the work folder is its business then.
    bool finished_ = false;
};

// Finishes or undoes what an interrupted transaction left in installDir, and
// removes its work folder. Called at the start of a run, before anything
// reads the install directory.
void RecoverInterruptedInstall(const std::string& installDir);
