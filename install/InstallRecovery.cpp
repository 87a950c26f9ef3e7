#include "install/InstallRecovery.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>
#include <unordered_map>

#include "install/EntryName.h"
#include "install/InstallDirectory.h"

namespace install_recovery {
namespace {

using install_directory::Inspect;
using install_directory::KeyOf;
using install_directory::Name;
using install_directory::ReadFolder;
using install_directory::RemoveEmptyFolders;
using install_directory::Target;
using install_journal::Before;
using install_journal::Journal;
using install_journal::kBackupFolder;
using install_journal::kStagingFolder;
using JournalFile = install_journal::File;
using platform::FilePath;

// Whether the file at target is the one the transaction moved in there.
// Without a stamp (the records, journals of earlier versions) it is taken
// to be.
bool IsMovedIn(const FilePath& target, const JournalFile& file) {
    return !file.stamp || FileMatchesStamp(target, *file.stamp);
}

// Makes room at a place the undo puts an old file back to: a file that
// stands there came after the transaction, and is kept aside.
bool ClearPlace(const FilePath& root, const FilePath& relative, KeptFolder& aside) {
    return Inspect(root / relative) != Target::File || aside.MoveAside(relative);
}

// Puts the old file back, or takes the new one away when there was none:
// right whether the move of this file happened, half happened, not at all,
// or was undone already by an earlier undo that did not get to its end. A
// file in the way that the transaction did not move in is kept aside.
bool UndoFile(const FilePath& root, const FilePath& work, const FilePath& keptByCommit,
              const JournalFile& file, KeptFolder& aside) {
    const FilePath target = root / file.relative;
    const FilePath staged = work / kStagingFolder / file.relative;
    const FilePath saved = work / kBackupFolder / file.relative;
    const bool stillStaged = platform::PathExists(staged);
    // A folder there is one that removals emptied, made again already.
    const bool fileInPlace = Inspect(target) == Target::File;
    const auto takeAway = [&] {
        return IsMovedIn(target, file) ? platform::RemoveFile(target)
                                       : aside.MoveAside(file.relative);
    };
    switch (file.before) {
        case Before::Replaced:
            // Still staged with a file in place: the old one never left (the
            // record's backup is a copy, perhaps half made). No backup: it is
            // back in place already.
            if ((stillStaged && fileInPlace) || !platform::PathExists(saved)) {
                return true;
            }
            if (fileInPlace && !stillStaged && !IsMovedIn(target, file) &&
                !aside.MoveAside(file.relative)) {
                return false;
            }
            return platform::ReplaceFileWith(saved, target);
        case Before::New:
            return stillStaged || !fileInPlace || takeAway();
        case Before::Removed:
            // In the backup: it left its place, and nothing took it.
            return !platform::PathExists(saved) ||
                   (ClearPlace(root, file.relative, aside) && platform::MoveFileTo(saved, target));
        case Before::Aside: {
            const FilePath keptFile = root / keptByCommit / file.relative;
            return !platform::PathExists(keptFile) || (ClearPlace(root, file.relative, aside) &&
                                                       platform::MoveFileTo(keptFile, target));
        }
        case Before::Unknown:
            break;
    }
    if (platform::PathExists(saved)) {
        return platform::ReplaceFileWith(saved, target);
    }
    return stillStaged || !fileInPlace || platform::RemoveFile(target);
}

// The files that a journal's trees brought, by their keys.
using MovedIn = std::unordered_map<Name, const JournalFile*>;

// A new folder is taken away once it was moved in, with the files the
// transaction brought in it; anything else there came after, and is kept
// aside. A file in its place is one it had replaced, put back already.
// Journals before version 5 did not list the files: the folder goes whole.
bool UndoTree(const FilePath& root, const FilePath& work, const FilePath& relative,
              const MovedIn* movedIn, KeptFolder& aside) {
    if (platform::PathExists(work / kStagingFolder / relative) ||
        Inspect(root / relative) != Target::Folder) {
        return true;
    }
    if (movedIn == nullptr) {
        return platform::RemoveTree(root / relative);
    }
    const auto contents = ReadFolder(root, relative);
    if (!contents) {
        return false;
    }
    bool undone = true;
    for (const FilePath& inside : contents->files) {
        const auto found = movedIn->find(KeyOf(inside));
        const bool ours = found != movedIn->end() && IsMovedIn(root / inside, *found->second);
        undone = (ours ? platform::RemoveFile(root / inside) : aside.MoveAside(inside)) && undone;
    }
    for (const FilePath& folder : contents->folders) {
        undone = platform::RemoveEmptyDirectory(root / folder) && undone;
    }
    return undone;
}

// A folder that removals emptied is made again, once the file that took its
// place is gone.
bool UndoEmptiedFolder(const FilePath& root, const FilePath& relative) {
    const Target target = Inspect(root / relative);
    return target == Target::Folder ||
           (target == Target::Missing && platform::MakeDirectory(root / relative));
}

}  // namespace

// The more is put back now, the less is left for a later run; the reverse
// of the commit's order, so that each thing is put back where nothing
// stands any more.
bool RollBack(const FilePath& root, const FilePath& work, const Journal& journal,
              KeptFolder& aside) {
    bool undone = true;
    for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
        undone = UndoFile(root, work, journal.kept, *file, aside) && undone;
    }
    MovedIn movedIn;
    if (journal.treeFiles) {
        for (const JournalFile& file : *journal.treeFiles) {
            movedIn.emplace(KeyOf(file.relative), &file);
        }
    }
    for (auto tree = journal.trees.rbegin(); tree != journal.trees.rend(); ++tree) {
        undone =
            UndoTree(root, work, *tree, journal.treeFiles ? &movedIn : nullptr, aside) && undone;
    }
    for (auto folder = journal.emptiedFolders.rbegin(); folder != journal.emptiedFolders.rend();
         ++folder) {
        undone = UndoEmptiedFolder(root, *folder) && undone;
    }
    for (auto file = journal.leaving.rbegin(); file != journal.leaving.rend(); ++file) {
        undone = UndoFile(root, work, journal.kept, *file, aside) && undone;
    }
    if (undone && !journal.kept.empty()) {
        // Everything kept aside by the commit is back in its place.
        RemoveEmptyFolders(root, journal.kept);
        platform::RemoveEmptyDirectory(root / kKeptFolderName);
    }
    return undone && platform::MakeDurable(root);
}

int WorkFolderNumber(const FilePath& work) {
    const std::string name = platform::PathToUtf8(work.filename());
    const std::size_t prefix = std::char_traits<char>::length(kWorkFolderName) + 1;
    return name.size() > prefix ? std::atoi(name.c_str() + prefix) : 0;
}

std::vector<FilePath> WorkFolders(const FilePath& root) {
    std::vector<FilePath> folders;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(root, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (IsWorkFolderName(platform::PathToUtf8(it->path().filename()))) {
            folders.push_back(it->path());
        }
    }
    std::sort(folders.begin(), folders.end(), [](const FilePath& a, const FilePath& b) {
        return WorkFolderNumber(a) < WorkFolderNumber(b);
    });
    return folders;
}

bool IsProving(const FilePath& work) {
    const auto journal = install_journal::Read(work);
    return journal && journal->state == install_journal::kProving;
}

namespace {

// Finishes or undoes the transaction of one work folder, and removes it; one
// that waits for the first start is undone when its release is being put
// back (reverting).
Recovery RecoverWorkFolder(const FilePath& root, const FilePath& work, bool reverting,
                           KeptFolder& aside) {
    if (!install_journal::Exists(work)) {
        install_journal::RemoveWorkFolder(work);  // nothing in place was touched
        return Recovery::Nothing;
    }
    // One that cannot be read is left as it is, backup and all: nothing is
    // thrown away on a guess.
    const auto journal = install_journal::Read(work);
    if (!journal) {
        return Recovery::Unreadable;
    }
    // A release whose first start was not seen to its end (the run was
    // killed while it watched) is kept: nothing says it failed.
    if (journal->state == install_journal::kCommitted ||
        (journal->state == install_journal::kProving && !reverting)) {
        install_journal::RemoveWorkFolder(work);
        return Recovery::Finished;
    }
    if (!RollBack(root, work, *journal, aside)) {
        return Recovery::Blocked;  // the journal stays for the next run
    }
    install_journal::RemoveWorkFolder(work);
    return Recovery::Undone;
}

}  // namespace
}  // namespace install_recovery

Recovery RecoverInterruptedInstall(const std::string& installDir, platform::FilePath* kept) {
    const platform::FilePath root = platform::PathFromAnsi(installDir);
    Recovery outcome = Recovery::Nothing;
    KeptFolder aside(root);
    const auto folders = install_recovery::WorkFolders(root);
    const bool reverting =
        std::any_of(folders.begin(), folders.end(), [](const platform::FilePath& work) {
            const auto journal = install_journal::Read(work);
            return journal && journal->state == install_journal::kReverting;
        });
    // The latest first, the reverse of the commits.
    for (auto work = folders.rbegin(); work != folders.rend(); ++work) {
        outcome =
            std::max(outcome, install_recovery::RecoverWorkFolder(root, *work, reverting, aside));
    }
    if (kept != nullptr && aside.moved() > 0) {
        *kept = aside.folder();
    }
    return outcome;
}
