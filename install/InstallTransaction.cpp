#include "install/InstallTransaction.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "http/Conversions.h"
#include "install/EntryName.h"
#include "install/InstallJournal.h"
#include "install/OwnershipRecord.h"
#include "install/ProgressRecord.h"
#include "platform/AsciiCase.h"
#include "platform/OutputFile.h"
#include "platform/Path.h"

namespace {

using install_journal::Before;
using install_journal::Journal;
using JournalFile = install_journal::File;
using platform::FilePath;
using Name = FilePath::string_type;

constexpr char kStagingFolder[] = "staging";
// What separates the folders of a relative name: packages use "/".
constexpr FilePath::value_type kSeparators[] = {'/', FilePath::preferred_separator, 0};
constexpr char kBackupFolder[] = "backup";
constexpr char kScratchFolder[] = "scratch";

FilePath RecordRelative() {
    return FilePath(kProgressRecordName);
}

FilePath OwnershipRelative() {
    return FilePath(kOwnershipRecordName);
}

// The key a relative name is known by: "/"-separated, folded.
Name KeyOf(const FilePath& relative) {
    return platform::FoldedName(relative.generic_string<FilePath::value_type>());
}

// Every work folder in the install directory: each transaction has one of
// its own, named kWorkFolderName followed by a number.
std::vector<FilePath> WorkFolders(const FilePath& root) {
    std::vector<FilePath> folders;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(root, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (IsWorkFolderName(platform::PathToUtf8(it->path().filename()))) {
            folders.push_back(it->path());
        }
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

// What stands at a target: nothing, a file (replaced whatever its
// attributes: a read-only or hidden file that an earlier package brought is
// renamed into the backup like any other), or a folder.
enum class Target { Missing, File, Folder };

Target Inspect(const FilePath& target) {
    const auto attributes = platform::GetDosAttributes(target);
    if (!attributes) {
        return Target::Missing;
    }
    return (*attributes & platform::kDosDirectory) != 0 ? Target::Folder : Target::File;
}

// Makes the folder relative below base, and the ones above it.
bool MakeFoldersBelow(const FilePath& base, const FilePath& relative) {
    FilePath folder = base;
    for (const FilePath& component : relative) {
        folder /= component;
        if (!platform::MakeDirectory(folder)) {
            return false;
        }
    }
    return true;
}

// What a folder holds, relative to root: its files, and its folders with
// itself deepest first; nullopt when it cannot be read whole.
struct FolderContents {
    std::vector<FilePath> files;
    std::vector<FilePath> folders;
};

std::optional<FolderContents> ReadFolder(const FilePath& root, const FilePath& relative) {
    FolderContents contents;
    contents.folders.push_back(relative);
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root / relative, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const FilePath inside = it->path().lexically_relative(root);
        if (it->is_directory(error)) {
            contents.folders.push_back(inside);
        } else {
            contents.files.push_back(inside);
        }
    }
    if (error) {
        return std::nullopt;
    }
    std::reverse(contents.folders.begin(), contents.folders.end());
    return contents;
}

// Takes away the empty folders below relative, and relative itself when
// that leaves it empty; what still holds a file stays.
void RemoveEmptyFolders(const FilePath& root, const FilePath& relative) {
    if (const auto contents = ReadFolder(root, relative)) {
        for (const FilePath& folder : contents->folders) {
            platform::RemoveEmptyDirectory(root / folder);
        }
    }
}

// A folder of its own below kKeptFolderName, for what a transaction moves
// aside: the first free number, made when first needed, never removed while
// it holds anything.
class Keeper {
public:
    explicit Keeper(FilePath root) : root_(std::move(root)) {}

    // Makes the folders that the file relative goes into.
    bool MakeFoldersFor(const FilePath& relative) {
        return Make() && MakeFoldersBelow(root_ / folder_, relative.parent_path());
    }

    // Moves the file at relative in, under its own name, or with a number
    // added where that is taken already.
    bool MoveAside(const FilePath& relative) {
        if (!MakeFoldersFor(relative)) {
            return false;
        }
        FilePath to = root_ / folder_ / relative;
        for (int number = 1; platform::PathExists(to); ++number) {
            to = root_ / folder_ / relative;
            to += "." + std::to_string(number);
        }
        if (!platform::MoveFileTo(root_ / relative, to)) {
            return false;
        }
        ++moved_;
        return true;
    }

    // Takes the folder away again while nothing was moved in.
    void RemoveIfUnused() {
        if (moved_ == 0 && !folder_.empty()) {
            RemoveEmptyFolders(root_, folder_);
            platform::RemoveEmptyDirectory(root_ / kKeptFolderName);
            folder_.clear();
        }
    }

    const FilePath& folder() const { return folder_; }
    std::size_t moved() const { return moved_; }

private:
    bool Make() {
        if (!folder_.empty()) {
            return true;
        }
        if (!platform::MakeDirectory(root_ / kKeptFolderName)) {
            return false;
        }
        FilePath candidate;
        for (int number = 1; candidate.empty() || platform::PathExists(root_ / candidate);
             ++number) {
            // "/" as the journal writes it, on every system.
            candidate =
                platform::PathFromUtf8(std::string(kKeptFolderName) + "/" + std::to_string(number));
        }
        if (!platform::MakeDirectory(root_ / candidate)) {
            return false;
        }
        folder_ = candidate;
        return true;
    }

    FilePath root_;
    FilePath folder_;  // relative to root_; empty until made
    std::size_t moved_ = 0;
};

// Whether the file at target is the one the transaction moved in there.
// Without a stamp (the records, journals of earlier versions) it is taken
// to be.
bool IsMovedIn(const FilePath& target, const JournalFile& file) {
    return !file.stamp || FileMatchesStamp(target, *file.stamp);
}

// Makes room at a place the undo puts an old file back to: a file that
// stands there came after the transaction, and is kept aside.
bool ClearPlace(const FilePath& root, const FilePath& relative, Keeper& keeper) {
    return Inspect(root / relative) != Target::File || keeper.MoveAside(relative);
}

// Puts the old file back, or takes the new one away when there was none:
// right whether the move of this file happened, half happened, not at all,
// or was undone already by an earlier undo that did not get to its end. A
// file in the way that the transaction did not move in is kept aside.
bool UndoFile(const FilePath& root, const FilePath& work, const FilePath& kept,
              const JournalFile& file, Keeper& keeper) {
    const FilePath target = root / file.relative;
    const FilePath staged = work / kStagingFolder / file.relative;
    const FilePath saved = work / kBackupFolder / file.relative;
    const bool stillStaged = platform::PathExists(staged);
    // A folder there is one that removals emptied, made again already.
    const bool fileInPlace = Inspect(target) == Target::File;
    const auto takeAway = [&] {
        return IsMovedIn(target, file) ? platform::RemoveFile(target)
                                       : keeper.MoveAside(file.relative);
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
                !keeper.MoveAside(file.relative)) {
                return false;
            }
            return platform::ReplaceFileWith(saved, target);
        case Before::New:
            return stillStaged || !fileInPlace || takeAway();
        case Before::Removed:
            // In the backup: it left its place, and nothing took it.
            return !platform::PathExists(saved) ||
                   (ClearPlace(root, file.relative, keeper) && platform::MoveFileTo(saved, target));
        case Before::Aside: {
            const FilePath aside = root / kept / file.relative;
            return !platform::PathExists(aside) ||
                   (ClearPlace(root, file.relative, keeper) && platform::MoveFileTo(aside, target));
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
              const MovedIn* movedIn, Keeper& keeper) {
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
        undone = (ours ? platform::RemoveFile(root / inside) : keeper.MoveAside(inside)) && undone;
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

// Every step is tried, whatever became of the one before: the more is put
// back now, the less is left for a later run. The reverse of the commit's
// order, so that each thing is put back where nothing stands any more.
bool RollBack(const FilePath& root, const FilePath& work, const Journal& journal, Keeper& keeper) {
    bool undone = true;
    for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
        undone = UndoFile(root, work, journal.kept, *file, keeper) && undone;
    }
    MovedIn movedIn;
    if (journal.treeFiles) {
        for (const JournalFile& file : *journal.treeFiles) {
            movedIn.emplace(KeyOf(file.relative), &file);
        }
    }
    for (auto tree = journal.trees.rbegin(); tree != journal.trees.rend(); ++tree) {
        undone =
            UndoTree(root, work, *tree, journal.treeFiles ? &movedIn : nullptr, keeper) && undone;
    }
    for (auto folder = journal.emptiedFolders.rbegin(); folder != journal.emptiedFolders.rend();
         ++folder) {
        undone = UndoEmptiedFolder(root, *folder) && undone;
    }
    for (auto file = journal.leaving.rbegin(); file != journal.leaving.rend(); ++file) {
        undone = UndoFile(root, work, journal.kept, *file, keeper) && undone;
    }
    if (undone && !journal.kept.empty()) {
        // Everything kept aside by the commit is back in its place.
        RemoveEmptyFolders(root, journal.kept);
        platform::RemoveEmptyDirectory(root / kKeptFolderName);
    }
    return undone && platform::MakeDurable(root);
}

// Finishes or undoes the transaction of one work folder, and removes it.
Recovery RecoverWorkFolder(const FilePath& root, const FilePath& work, Keeper& keeper) {
    if (!install_journal::Exists(work)) {
        install_journal::RemoveWorkFolder(work);  // nothing in place was touched
        return Recovery::Nothing;
    }
    // One that cannot be read is left as it is, backup and all: nothing is
    // thrown away on a guess.
    const auto journal = install_journal::Read(work);
    if (!journal) {
        return Recovery::Blocked;
    }
    if (journal->state == install_journal::kCommitted) {
        install_journal::RemoveWorkFolder(work);
        return Recovery::Finished;
    }
    if (!RollBack(root, work, *journal, keeper)) {
        return Recovery::Blocked;  // the journal stays for the next run
    }
    install_journal::RemoveWorkFolder(work);
    return Recovery::Undone;
}

// The staged names, each with what it is staged as, sorted: parents before
// children.
template <typename Value>
std::vector<std::pair<Name, Value>> Sorted(const std::unordered_map<Name, Value>& staged) {
    std::vector<std::pair<Name, Value>> sorted(staged.begin(), staged.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    return sorted;
}

// Whether key, or a folder above it, is one of trees; keys are folded names.
bool IsInside(const Name& key, const std::set<Name>& trees) {
    for (std::size_t end = key.size(); end != Name::npos && end != 0;
         end = key.find_last_of(kSeparators, end - 1)) {
        if (trees.count(key.substr(0, end)) != 0) {
            return true;
        }
    }
    return false;
}

// Moves one file of the journal: a leaving one into the backup or aside, a
// staged one into place with the replaced one into the backup (whose
// folders exist). The records are copied there instead, and the new ones
// renamed over them, so that a reader never misses them.
bool MoveIn(const FilePath& root, const FilePath& work, const FilePath& kept,
            const JournalFile& file) {
    const FilePath target = root / file.relative;
    const FilePath staged = work / kStagingFolder / file.relative;
    const FilePath saved = work / kBackupFolder / file.relative;
    const bool replaces = file.before == Before::Replaced;
    switch (file.before) {
        case Before::Removed:
            return platform::MoveFileTo(target, saved);
        case Before::Aside:
            return platform::MoveFileTo(target, root / kept / file.relative);
        default:
            break;
    }
    if (file.relative == RecordRelative() || file.relative == OwnershipRelative()) {
        return (!replaces || platform::CopyFileTo(target, saved)) &&
               platform::ReplaceFileWith(staged, target);
    }
    return (!replaces || platform::MoveFileTo(target, saved)) &&
           platform::MoveFileTo(staged, target);
}

// The files that the ownership record says some package put at a place,
// and which of them the package being installed did.
struct Claim {
    const OwnershipRecord::File* ours = nullptr;  // the package's own last release
    bool others = false;                          // another package's
    std::vector<const FileStamp*> stamps;
};

std::unordered_map<Name, Claim> IndexClaims(const OwnershipRecord& record,
                                            const std::string& package) {
    std::unordered_map<Name, Claim> claims;
    for (const OwnershipRecord::Package& owner : record.packages()) {
        const bool ours =
            !package.empty() && platform::EqualsIgnoringAsciiCase(owner.name, package);
        for (const OwnershipRecord::File& file : owner.files) {
            Claim& claim = claims[KeyOf(platform::PathFromUtf8(file.name))];
            claim.stamps.push_back(&file.stamp);
            if (ours) {
                claim.ours = &file;
            } else {
                claim.others = true;
            }
        }
    }
    return claims;
}

// Writes text to a new file at path and hands it to the disk.
bool WriteNewFile(const FilePath& path, const std::string& text) {
    platform::OutputFile file;
    const bool written = file.Create(path, platform::OutputFile::Mode::CreateNew) &&
                         file.Write(text.data(), text.size()) == text.size() && file.Flush();
    file.Close();
    return written;
}

}  // namespace

std::unique_ptr<InstallTransaction> InstallTransaction::Begin(const std::string& installDir) {
    const FilePath root = platform::PathFromAnsi(installDir);
    // A journal is an interrupted transaction that could not be undone yet:
    // its backup holds old files, so it stays, and nothing new begins. A
    // work folder without one is a leftover, removed when it can be; one
    // that cannot be removed is passed by.
    std::set<FilePath> taken;
    for (const FilePath& work : WorkFolders(root)) {
        if (install_journal::Exists(work)) {
            return nullptr;
        }
        install_journal::RemoveWorkFolder(work);
        if (platform::PathExists(work)) {
            taken.insert(work.filename());
        }
    }
    std::string name = kWorkFolderName;
    for (int number = 1; taken.count(FilePath(name)) != 0; ++number) {
        name = std::string(kWorkFolderName) + "." + std::to_string(number);
    }
    const FilePath work = root / name;
    if (!platform::MakeDirectory(work) || !platform::MakeDirectory(work / kStagingFolder) ||
        !platform::MakeDirectory(work / kBackupFolder) ||
        !platform::MakeDirectory(work / kScratchFolder)) {
        install_journal::RemoveWorkFolder(work);
        return nullptr;
    }
    return std::unique_ptr<InstallTransaction>(new InstallTransaction(installDir, root, name));
}

bool InstallTransaction::IsBlocked(const std::string& installDir) {
    for (const FilePath& work : WorkFolders(platform::PathFromAnsi(installDir))) {
        if (install_journal::Exists(work)) {
            return true;
        }
    }
    return false;
}

InstallTransaction::InstallTransaction(std::string installDir, FilePath root,
                                       const std::string& workName)
    : installDir_(std::move(installDir)),
      workName_(workName),
      root_(std::move(root)),
      work_(root_ / workName),
      staging_(work_ / kStagingFolder) {}

InstallTransaction::~InstallTransaction() {
    if (!finished_) {
        // Nothing in place was touched.
        install_journal::RemoveWorkFolder(work_);
    }
}

// Folders already made are remembered: a package of many files does not ask
// the file system for each level of each file. Each is made under the
// spelling it was first staged with, so that Data/a and data/b share one.
bool InstallTransaction::MakeStagingFolders(const Name& relative) {
    const Name key = platform::FoldedName(relative);
    if (relative.empty() || stagedFolders_.count(key) != 0) {
        return true;  // and so are the folders above it
    }
    Name parent;
    for (std::size_t start = 0, end = 0; end != Name::npos; start = end + 1) {
        end = relative.find_first_of(kSeparators, start);
        const Name folderKey = key.substr(0, end);
        if (stagedFiles_.count(folderKey) != 0) {
            return false;  // a folder where a file is staged
        }
        const auto known = stagedFolders_.find(folderKey);
        if (known != stagedFolders_.end()) {
            parent = known->second;
            continue;
        }
        const Name component = relative.substr(start, end == Name::npos ? end : end - start);
        Name folder = parent.empty() ? component : parent + Name(1, '/') + component;
        if (!platform::MakeDirectory(staging_ / folder)) {
            return false;
        }
        parent = stagedFolders_.emplace(folderKey, std::move(folder)).first->second;
    }
    return true;
}

std::optional<FilePath> InstallTransaction::StageFile(const FilePath& relative,
                                                      const FileStamp& stamp) {
    const Name& name = relative.native();
    const Name key = platform::FoldedName(name);
    if (name.empty() || stagedFolders_.count(key) != 0) {
        return std::nullopt;
    }
    if (const auto known = stagedFiles_.find(key); known != stagedFiles_.end()) {
        known->second.stamp = stamp;
        return FilePath(known->second.name);
    }
    const std::size_t lastSeparator = name.find_last_of(kSeparators);
    if (lastSeparator == Name::npos) {
        return FilePath(stagedFiles_.emplace(key, StagedFile{name, stamp}).first->second.name);
    }
    if (!MakeStagingFolders(name.substr(0, lastSeparator))) {
        return std::nullopt;
    }
    const Name& folder = stagedFolders_.at(key.substr(0, lastSeparator));
    return FilePath(
        stagedFiles_.emplace(key, StagedFile{folder + name.substr(lastSeparator), stamp})
            .first->second.name);
}

bool InstallTransaction::StageDirectory(const FilePath& relative) {
    return MakeStagingFolders(relative.native());
}

void InstallTransaction::StageRemoval(const FilePath& relative) {
    stagedRemovals_.emplace(platform::FoldedName(relative.native()), relative.native());
}

std::string InstallTransaction::ScratchPath(const std::string& name) const {
    return WorkPathAnsi() + platform::kPathSeparator + kScratchFolder + platform::kPathSeparator +
           name;
}

std::string InstallTransaction::WorkPathAnsi() const {
    return installDir_ + platform::kPathSeparator + workName_;
}

// The record as it is, with the entry added, in the staging folder: the
// private-profile writer keeps its format and everything else in it.
bool InstallTransaction::StageRecord(const std::string& name, const std::string& digest) {
    const FilePath current = root_ / RecordRelative();
    const FilePath staged = staging_ / RecordRelative();
    const std::string stagedAnsi = WorkPathAnsi() + platform::kPathSeparator + kStagingFolder +
                                   platform::kPathSeparator + kProgressRecordName;
    recordStaged_ = (!platform::PathExists(current) || platform::CopyFileTo(current, staged)) &&
                    progress_record::Record(stagedAnsi, name, digest) &&
                    platform::FlushFile(staged);
    package_ = recordStaged_ ? name : std::string();
    return recordStaged_;
}

// What must leave, in this order: the files the manifest removes, and those
// the package's last release brought that this one lacks, unless another
// package still has them; a file in the way of a folder; the files of a
// folder in the way of a file. A package's file that nobody changed goes
// into the backup, and so does one the manifest names that no package
// claims (an install from before the ownership record); anything else is
// moved aside. What comes in: folders new to the install directory whole,
// with the files they hold, then single files.
std::optional<install_journal::Journal> InstallTransaction::Plan(const OwnershipRecord& owned,
                                                                 std::set<Name>& leaving) const {
    const auto claims = IndexClaims(owned, package_);
    Journal journal;
    journal.state = install_journal::kSwapping;
    const auto leave = [&](const Name& key, const FilePath& relative, bool named) {
        const auto claim = claims.find(key);
        const bool packages =
            claim == claims.end()
                ? named
                : std::any_of(claim->second.stamps.begin(), claim->second.stamps.end(),
                              [&](const FileStamp* stamp) {
                                  return FileMatchesStamp(root_ / relative, *stamp);
                              });
        journal.leaving.push_back({relative, packages ? Before::Removed : Before::Aside, {}});
        leaving.insert(key);
    };

    std::map<Name, std::pair<Name, bool>> dropped;  // key -> name, named by the manifest
    for (const auto& [key, name] : stagedRemovals_) {
        dropped.emplace(key, std::make_pair(name, true));
    }
    for (const auto& [key, claim] : claims) {
        if (!delta_ && claim.ours != nullptr && !claim.others &&
            RemovedEntryName(claim.ours->name)) {
            dropped.emplace(
                key, std::make_pair(platform::PathFromUtf8(claim.ours->name).native(), false));
        }
    }
    for (const auto& [key, file] : dropped) {
        if (stagedFiles_.count(key) == 0 && Inspect(root_ / file.first) == Target::File) {
            leave(key, file.first, file.second);
        }
    }

    std::set<Name> trees;  // folded
    for (const auto& [key, folder] : Sorted(stagedFolders_)) {
        if (IsInside(key, trees)) {
            continue;
        }
        const Target target = Inspect(root_ / folder);
        if (target == Target::Folder) {
            continue;
        }
        if (target == Target::File && leaving.count(key) == 0) {
            leave(key, folder, false);
        }
        trees.insert(key);
        journal.trees.push_back(folder);
    }

    journal.treeFiles.emplace();
    for (const auto& [key, file] : Sorted(stagedFiles_)) {
        const std::size_t lastSeparator = key.find_last_of(kSeparators);
        if (lastSeparator != Name::npos && IsInside(key.substr(0, lastSeparator), trees)) {
            journal.treeFiles->push_back({file.name, Before::New, file.stamp});
            continue;
        }
        Target target = Inspect(root_ / file.name);
        if (target == Target::Folder) {
            const auto contents = ReadFolder(root_, file.name);
            if (!contents) {
                return std::nullopt;
            }
            for (const FilePath& inside : contents->files) {
                if (const Name insideKey = KeyOf(inside); leaving.count(insideKey) == 0) {
                    leave(insideKey, inside, false);
                }
            }
            journal.emptiedFolders.insert(journal.emptiedFolders.end(), contents->folders.begin(),
                                          contents->folders.end());
            target = Target::Missing;
        }
        journal.files.push_back(
            {file.name, target == Target::File ? Before::Replaced : Before::New, file.stamp});
    }
    return journal;
}

// The ownership record after the commit: the package's files are the ones
// it brings (a delta: its last release's, changed as it says), and no
// package claims any longer what leaves.
OwnershipRecord InstallTransaction::NewOwnership(const OwnershipRecord& owned,
                                                 const std::set<Name>& leaving) const {
    OwnershipRecord record = owned;
    for (OwnershipRecord::Package& package : record.packages()) {
        std::erase_if(package.files, [&](const OwnershipRecord::File& file) {
            return leaving.count(KeyOf(platform::PathFromUtf8(file.name))) != 0;
        });
    }
    std::vector<OwnershipRecord::File> files;
    if (const auto* last = record.FilesOf(package_); last != nullptr && delta_) {
        std::copy_if(last->begin(), last->end(), std::back_inserter(files), [&](const auto& file) {
            return stagedFiles_.count(KeyOf(platform::PathFromUtf8(file.name))) == 0;
        });
    }
    for (const auto& [key, file] : stagedFiles_) {
        files.push_back({platform::PathToUtf8(file.name), file.stamp});
    }
    std::sort(files.begin(), files.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    record.Set(package_, std::move(files));
    return record;
}

bool InstallTransaction::Commit() {
    const OwnershipRecord owned = OwnershipRecord::Read(root_ / OwnershipRelative());
    std::set<Name> leaving;  // folded
    auto journal = Plan(owned, leaving);
    if (!journal) {
        return false;
    }
    if (recordStaged_) {
        for (const FilePath& record : {OwnershipRelative(), RecordRelative()}) {
            journal->files.push_back(
                {record, platform::PathExists(root_ / record) ? Before::Replaced : Before::New,
                 std::nullopt});
        }
        if (!WriteNewFile(staging_ / OwnershipRelative(),
                          NewOwnership(owned, leaving).Serialize())) {
            return false;
        }
    }
    // The folders of the backup and the kept folder, before anything moves.
    Keeper keeper(root_);
    bool ready = true;
    for (const JournalFile& file : journal->files) {
        if (file.before == Before::Replaced) {
            ready = ready && MakeFoldersBelow(work_ / kBackupFolder, file.relative.parent_path());
        }
    }
    for (const JournalFile& file : journal->leaving) {
        ready = ready && (file.before == Before::Removed
                              ? MakeFoldersBelow(work_ / kBackupFolder, file.relative.parent_path())
                              : keeper.MakeFoldersFor(file.relative));
    }
    journal->kept = keeper.folder();
    if (!ready || !platform::MakeDurable(work_) ||
        install_journal::Write(work_, *journal) != install_journal::Written::Durable) {
        keeper.RemoveIfUnused();
        return false;
    }
    finished_ = true;
    bool moved = true;
    for (std::size_t i = 0; i < journal->leaving.size() && moved; ++i) {
        moved = MoveIn(root_, work_, journal->kept, journal->leaving[i]);
    }
    for (std::size_t i = 0; i < journal->emptiedFolders.size() && moved; ++i) {
        moved = platform::RemoveEmptyDirectory(root_ / journal->emptiedFolders[i]);
    }
    for (const FilePath& tree : journal->trees) {
        moved = moved && platform::MoveFileTo(staging_ / tree, root_ / tree);
    }
    for (std::size_t i = 0; i < journal->files.size() && moved; ++i) {
        moved = MoveIn(root_, work_, journal->kept, journal->files[i]);
    }
    // The committed journal in place is the point of no return: every file
    // is in and durable then. Should the journal itself not reach the disk
    // before a power cut, the next run finds the swapping one and undoes the
    // whole, which leaves the old version whole too.
    // A committed journal needs no list: the next run only clears it away.
    Journal committed;
    committed.state = install_journal::kCommitted;
    if (moved && platform::MakeDurable(root_) &&
        install_journal::Write(work_, committed) != install_journal::Written::No) {
        install_journal::RemoveWorkFolder(work_);
        keptFolder_ = journal->kept;
        keptFiles_ = static_cast<std::size_t>(
            std::count_if(journal->leaving.begin(), journal->leaving.end(),
                          [](const JournalFile& file) { return file.before == Before::Aside; }));
        return true;
    }
    // Back to the old files; should that fail too, the journal stays for the
    // next run to finish the undo.
    journal->state = install_journal::kUndoing;
    install_journal::Write(work_, *journal);
    Keeper undoKeeper(root_);
    if (RollBack(root_, work_, *journal, undoKeeper)) {
        install_journal::RemoveWorkFolder(work_);
    }
    keptFolder_ = undoKeeper.folder();
    keptFiles_ = undoKeeper.moved();
    return false;
}

Recovery RecoverInterruptedInstall(const std::string& installDir, FilePath* kept) {
    const FilePath root = platform::PathFromAnsi(installDir);
    Recovery outcome = Recovery::Nothing;
    Keeper keeper(root);
    for (const FilePath& work : WorkFolders(root)) {
        outcome = std::max(outcome, RecoverWorkFolder(root, work, keeper));
    }
    if (kept != nullptr && keeper.moved() > 0) {
        *kept = keeper.folder();
    }
    return outcome;
}

std::string KeptFolderPath(const std::string& installDir, const FilePath& kept) {
    std::string relative = platform::PathToUtf8(kept);
    std::replace(relative.begin(), relative.end(), '/', platform::kPathSeparator);
    return installDir + platform::kPathSeparator + Utf8ToAnsi(relative);
}
