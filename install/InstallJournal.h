#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install/FileStamp.h"
#include "platform/FileSystem.h"

// What an install transaction moves, written to its work folder before it
// moves anything, so that the next run can finish or undo what a killed
// process, a power cut or a failed undo left half done.
namespace install_journal {

// What stood at a place before the transaction, or became of it: nothing,
// an old file that went to the backup for a new one, one that went there for
// good (a removed file), or one moved aside into the kept folder; unknown in
// a journal of version 1.
enum class Before { New, Replaced, Removed, Aside, Unknown };

struct File {
    platform::FilePath relative;
    Before before;
    // What the transaction moved in, to tell it from what came after; nullopt
    // for the records and in journals before version 5.
    std::optional<FileStamp> stamp;
};

// In this order: the files that leave (to the backup or aside), the folders
// that leaves empty where a file comes (deepest first), folders new to the
// install directory, each moved in whole, then single files, the record
// last. Names are relative to the install directory.
struct Journal {
    std::string state;
    // Below the install directory, where what was moved aside went; empty
    // when nothing was.
    platform::FilePath kept;
    std::vector<File> leaving;  // each Before::Removed or Before::Aside
    std::vector<platform::FilePath> emptiedFolders;
    std::vector<platform::FilePath> trees;
    // Every file the trees held when they were moved in; nullopt in journals
    // before version 5, which did not list them.
    std::optional<std::vector<File>> treeFiles;
    std::vector<File> files;
};

// The work folder's own: the new files, the old ones they replace, and
// nested archives too large for memory.
inline constexpr char kStagingFolder[] = "staging";
inline constexpr char kBackupFolder[] = "backup";
inline constexpr char kScratchFolder[] = "scratch";

inline constexpr char kSwapping[] = "swapping";
inline constexpr char kCommitted[] = "committed";
// Written before an undo begins. How far it got, the files show: each step
// of the undo can be repeated, so a later run simply undoes it all again.
inline constexpr char kUndoing[] = "undoing";
// Committed, with the backup kept until the client's first start proves the
// release (see ReleaseTrial.h): the list stays, for the undo that a failed
// start asks for. A run that finds one left keeps the release.
inline constexpr char kProving[] = "proving";
// Written to each of them, before any is undone, once the start failed: a
// run that finds one undoes every transaction still proving too, so that
// the release goes back whole.
inline constexpr char kReverting[] = "reverting";

std::string Serialize(const Journal& journal);
// nullopt when text is not a journal of a version this updater reads.
std::optional<Journal> Parse(const std::string& text);

// How far a journal got: not written, in place (a reader finds it) but
// perhaps not on the disk yet, or durable.
enum class Written { No, InPlace, Durable };

// Written beside and renamed over, flushed first: a reader finds the old
// journal or the new one.
Written Write(const platform::FilePath& work, const Journal& journal);
// nullopt when there is none or it cannot be read as one.
std::optional<Journal> Read(const platform::FilePath& work);
bool Exists(const platform::FilePath& work);

// The journal goes first: a work folder half removed must never be read as
// a transaction to undo. What cannot be removed at once (a replaced DLL that
// another process still has loaded) stays for a later run.
void RemoveWorkFolder(const platform::FilePath& work);

}  // namespace install_journal
