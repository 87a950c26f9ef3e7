#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "install/FileStamp.h"
#include "install/InstallJournal.h"
#include "install/InstallRecovery.h"
#include "platform/FileSystem.h"

// Replaces files of the install directory as one step. A package's files are
// first staged in a work folder of the transaction's own (install
// directory/autoupdate.work, or autoupdate.work.N when a leftover that could
// not be removed holds that name), then moved into place with the records
// last; every file they replace or remove is kept until the whole package is
// in. A failure puts back what was moved, and a journal in the work folder
// (see InstallJournal.h) lets the next run finish or undo a transaction that
// a killed process, a power cut or a failed undo interrupted: afterwards
// every file is the old one or the new one, and the records agree.
//
// The install directory is shared with the client and the user. What a
// package put there (see OwnershipRecord.h) and nobody changed since goes
// into the backup when it must leave; anything else in the way of a new file
// or folder is moved aside into a folder of kKeptFolderName, never deleted,
// and an undo takes away only what the transaction moved in. Names are
// compared as Windows compares them, ignoring case.
class OwnershipRecord;

class InstallTransaction {
public:
    // Starts with an empty work folder; nullptr when it cannot be made, or
    // when an interrupted transaction's journal is still there.
    static std::unique_ptr<InstallTransaction> Begin(const std::string& installDir);
    // Whether an interrupted transaction that could not be finished or undone
    // yet keeps every new one from beginning; one that waits for the first
    // start does not.
    static bool IsBlocked(const std::string& installDir);
    // Without a commit, nothing in place changes and the work folder goes.
    ~InstallTransaction();
    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;

    // The install directory.
    const platform::FilePath& Root() const { return root_; }

    // Makes room for the new version of relative ("/"-separated): its
    // folders. Returns the name to write it under, which keeps the spelling
    // of folders staged before (Data/b.txt after data/a.txt is data/b.txt);
    // nullopt when the folders cannot be made. A name staged twice, in any
    // case, gets the same place: the caller writes it once.
    // stamp is what the file will hold, for the ownership record.
    std::optional<platform::FilePath> StageFile(const platform::FilePath& relative,
                                                const FileStamp& stamp);
    bool StageDirectory(const platform::FilePath& relative);
    // Takes the file relative ("/"-separated) out of the install directory
    // with the commit, before anything takes its place: into the backup, so
    // that an undo puts it back, or aside when someone changed it since a
    // package put it there. A name staged as a file as well is left to that;
    // where no file is, nothing happens.
    void StageRemoval(const platform::FilePath& relative);
    // The package lists only what changed since its release before (a
    // delta): what the ownership record holds beyond it stays the package's.
    void MarkAsDelta() { delta_ = true; }
    // Where the new version of relative is written once it is staged; any
    // thread may ask.
    platform::FilePath StagedPath(const platform::FilePath& relative) const {
        return staging_ / relative;
    }
    // Where a scratch file may go (a nested archive too large for memory),
    // as an ANSI path; name is ASCII.
    std::string ScratchPath(const std::string& name) const;
    // The record entry to write with the files: [name] MD5=digest. The
    // commit then also records the files as package name's, and takes away
    // those its last release brought that this one lacks.
    bool StageRecord(const std::string& name, const std::string& digest);
    // The release record to replace with the files: the signed manifest of
    // the release the package belongs to.
    bool StageReleaseRecord(const std::string& signedManifest);

    // The commit keeps the backup, and the journal, until the first start
    // of the client tells whether to keep the release (see ReleaseTrial.h).
    void KeepBackupForFirstStart() { keepBackup_ = true; }

    // Moves everything staged into place, replacing files whatever their
    // attributes, and moving aside what is in the way of the new shape of
    // the folders. False, with everything put back, when a target is in use
    // or any step fails.
    bool Commit();

    // Where the commit, or its undo, moved files aside to (relative to the
    // install directory), and how many; empty when it moved none.
    const platform::FilePath& KeptFolder() const { return keptFolder_; }
    std::size_t KeptFiles() const { return keptFiles_; }

private:
    InstallTransaction(std::string installDir, platform::FilePath root,
                       const std::string& workName);
    std::string WorkPathAnsi() const;

    // A name relative to the install directory, as the package gives it.
    using Name = platform::FilePath::string_type;

    bool MakeStagingFolders(const Name& relative);
    // The journal of the commit, before any folder it needs is made; the
    // folded names of what leaves go into leaving.
    std::optional<install_journal::Journal> Plan(const OwnershipRecord& owned,
                                                 std::set<Name>& leaving) const;
    OwnershipRecord NewOwnership(const OwnershipRecord& owned, const std::set<Name>& leaving) const;

    std::string installDir_;  // ANSI
    std::string workName_;    // ASCII
    platform::FilePath root_;
    platform::FilePath work_;
    platform::FilePath staging_;
    // What is staged: every folder that exists in the staging folder, and
    // every file, the record apart; by their folded names (FoldedName), each
    // with the name it is staged under. Hashed, as a package may hold tens of
    // thousands of files.
    struct StagedFile {
        Name name;
        FileStamp stamp;
    };
    std::unordered_map<Name, Name> stagedFolders_;
    std::unordered_map<Name, StagedFile> stagedFiles_;
    std::unordered_map<Name, Name> stagedRemovals_;
    bool recordStaged_ = false;
    bool releaseStaged_ = false;
    std::string package_;  // whose files these are, once the record is staged
    bool delta_ = false;
    bool keepBackup_ = false;
    platform::FilePath keptFolder_;
    std::size_t keptFiles_ = 0;
    // Set once Commit has moved anything: the work folder is its business then.
    bool finished_ = false;
};
