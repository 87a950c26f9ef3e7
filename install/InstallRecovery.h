#pragma once

#include <string>
#include <vector>

#include "install/InstallJournal.h"
#include "install/KeptFolder.h"
#include "platform/FileSystem.h"

// What recovery found, from the least to the most to tell.
enum class Recovery {
    Nothing,   // no interrupted transaction (leftover work folders removed)
    Finished,  // one had committed: its work folder removed
    Undone,    // one was put back to the old files
    // One whose journal cannot be read (damaged on the disk or by hand):
    // it stays, backup and all, and no install begins; nothing says that
    // its files are half swapped.
    Unreadable,
    Blocked,  // one could not be undone yet: it stays, and no install begins
};

// Finishes or undoes what interrupted transactions left in installDir, and
// removes their work folders. Called at the start of a run, before anything
// reads the install directory, and only while no client runs from it; it may
// be interrupted and called again any number of times. What an undo found
// that the transaction had not moved in is moved aside, into the folder
// named in *kept (relative to installDir) when kept is given.
Recovery RecoverInterruptedInstall(const std::string& installDir,
                                   platform::FilePath* kept = nullptr);

namespace install_recovery {

// Every work folder in the install directory: each transaction has one of
// its own, named kWorkFolderName followed by a number; in the order of the
// numbers, which is the order the transactions began.
std::vector<platform::FilePath> WorkFolders(const platform::FilePath& root);
// The number after kWorkFolderName; 0 for none.
int WorkFolderNumber(const platform::FilePath& work);
// Whether the work folder's transaction committed and waits for the first
// start of the client (install_journal::kProving).
bool IsProving(const platform::FilePath& work);

// Puts back what the journal's transaction in work moved, in the reverse of
// its order; anything in the way that it did not move in goes into kept.
// Every step is tried, whatever became of the one before, and each can be
// repeated: false leaves the rest to a later run.
bool RollBack(const platform::FilePath& root, const platform::FilePath& work,
              const install_journal::Journal& journal, KeptFolder& kept);

}  // namespace install_recovery
