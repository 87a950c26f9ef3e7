#include "install/InstallTransaction.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>

#include "install/EntryName.h"
#include "install/ProgressRecord.h"
#include "platform/OutputFile.h"
#include "platform/Path.h"

namespace {

using platform::FilePath;
using Name = FilePath::string_type;

constexpr char kStagingFolder[] = "staging";
// What separates the folders of a relative name: packages use "/".
constexpr FilePath::value_type kSeparators[] = {'/', FilePath::preferred_separator, 0};
constexpr char kBackupFolder[] = "backup";
constexpr char kScratchFolder[] = "scratch";
constexpr char kJournalName[] = "journal";
// Version 1 did not say whether a file replaced one; its journals are still
// read, and undone as it undid them.
constexpr char kJournalHeaderV1[] = "autoupdate journal 1";
// Version 3 added removed files; a journal of version 2 has none. Version 4
// added the folders that removals empty; its removals come first, which an
// undo of version 3, whose removals took no place of anything, does not mind.
constexpr char kJournalHeaderV2[] = "autoupdate journal 2";
constexpr char kJournalHeaderV3[] = "autoupdate journal 3";
constexpr char kJournalHeader[] = "autoupdate journal 4";
constexpr char kSwapping[] = "swapping";
constexpr char kCommitted[] = "committed";
// Written before an undo begins. How far it got, the files show: each step
// of the undo can be repeated, so a later run simply undoes it all again.
constexpr char kUndoing[] = "undoing";

// What stood at a file's place before the transaction: nothing, an old file
// that went to the backup for a new one, or one that went there for good (a
// removed file); unknown in a journal of version 1.
enum class Before { New, Replaced, Removed, Unknown };

const char* JournalTag(Before before) {
    switch (before) {
        case Before::Replaced:
            return "replaced ";
        case Before::Removed:
            return "removed ";
        default:
            return "new ";
    }
}

struct JournalFile {
    FilePath relative;
    Before before;
};

// What a transaction moves, relative to the install directory, in this
// order: the files it removes, the folders that leaves empty where a file
// comes (deepest first), folders new to it, each moved in whole, then single
// files, the record last.
struct Journal {
    std::string state;
    std::vector<JournalFile> removals;  // each Before::Removed
    std::vector<FilePath> emptiedFolders;
    std::vector<FilePath> trees;
    std::vector<JournalFile> files;
};

FilePath RecordRelative() {
    return FilePath(kProgressRecordName);
}

std::string SerializeJournal(const Journal& journal) {
    std::string text = std::string(kJournalHeader) + "\n" + journal.state + "\n";
    for (const auto& file : journal.removals) {
        text += JournalTag(file.before) + platform::PathToUtf8(file.relative) + "\n";
    }
    for (const auto& folder : journal.emptiedFolders) {
        text += "emptied " + platform::PathToUtf8(folder) + "\n";
    }
    for (const auto& tree : journal.trees) {
        text += "tree " + platform::PathToUtf8(tree) + "\n";
    }
    for (const auto& file : journal.files) {
        text += JournalTag(file.before) + platform::PathToUtf8(file.relative) + "\n";
    }
    return text;
}

// The name after prefix at the start of line, when line starts with it.
std::optional<FilePath> NameAfter(const std::string& line, const std::string& prefix) {
    if (line.rfind(prefix, 0) != 0) {
        return std::nullopt;
    }
    return platform::PathFromUtf8(line.substr(prefix.size()));
}

std::optional<Journal> ParseJournal(const std::string& text) {
    std::istringstream lines(text);
    std::string header;
    Journal journal;
    if (!std::getline(lines, header) ||
        (header != kJournalHeader && header != kJournalHeaderV3 && header != kJournalHeaderV2 &&
         header != kJournalHeaderV1) ||
        !std::getline(lines, journal.state)) {
        return std::nullopt;
    }
    const bool v1 = header == kJournalHeaderV1;
    const bool v3 = header == kJournalHeaderV3 || header == kJournalHeader;
    const bool v4 = header == kJournalHeader;
    for (std::string line; std::getline(lines, line);) {
        if (const auto tree = NameAfter(line, "tree ")) {
            journal.trees.push_back(*tree);
        } else if (const auto any = NameAfter(line, "file "); any && v1) {
            journal.files.push_back({*any, Before::Unknown});
        } else if (const auto added = NameAfter(line, "new "); added && !v1) {
            journal.files.push_back({*added, Before::New});
        } else if (const auto replaced = NameAfter(line, "replaced "); replaced && !v1) {
            journal.files.push_back({*replaced, Before::Replaced});
        } else if (const auto removed = NameAfter(line, "removed "); removed && v3) {
            journal.removals.push_back({*removed, Before::Removed});
        } else if (const auto emptied = NameAfter(line, "emptied "); emptied && v4) {
            journal.emptiedFolders.push_back(*emptied);
        } else {
            return std::nullopt;
        }
    }
    return journal;
}

// How far a journal got: not written, in place (a reader finds it) but
// perhaps not on the disk yet, or durable.
enum class Written { No, InPlace, Durable };

// Written beside and renamed over, flushed first: a reader finds the old
// journal or the new one.
Written WriteJournal(const FilePath& work, const Journal& journal) {
    const FilePath path = work / kJournalName;
    const FilePath temporary = work / (std::string(kJournalName) + ".new");
    const std::string text = SerializeJournal(journal);
    platform::OutputFile file;
    if (!file.Create(temporary, platform::OutputFile::Mode::CreateNew) ||
        file.Write(text.data(), text.size()) != text.size() || !file.Flush()) {
        file.Close();
        platform::RemoveFile(temporary);
        return Written::No;
    }
    file.Close();
    if (!platform::ReplaceFileWith(temporary, path)) {
        platform::RemoveFile(temporary);
        return Written::No;
    }
    return platform::MakeDurable(work) ? Written::Durable : Written::InPlace;
}

// The journal goes first: a work folder half removed must never be read as
// a transaction to undo. What cannot be removed (a replaced DLL that another
// process still has loaded) stays for a later run.
void RemoveWorkFolder(const FilePath& work) {
    const FilePath journal = work / kJournalName;
    if (!platform::PathExists(journal) || platform::RemoveFile(journal)) {
        platform::RemoveTree(work);
    }
}

std::optional<Journal> ReadJournal(const FilePath& work) {
    std::ifstream file(work / kJournalName, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    return ParseJournal(text.str());
}

bool HasJournal(const FilePath& work) {
    return platform::PathExists(work / kJournalName);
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

// Puts the old file back, or takes the new one away when there was none:
// right whether the move of this file happened, half happened, not at all,
// or was undone already by an earlier undo that did not get to its end.
bool UndoFile(const FilePath& root, const FilePath& work, const JournalFile& file) {
    const FilePath target = root / file.relative;
    const FilePath staged = work / kStagingFolder / file.relative;
    const FilePath saved = work / kBackupFolder / file.relative;
    const bool stillStaged = platform::PathExists(staged);
    // A folder there is one that removals emptied, made again already.
    const bool takeAwayNew = !stillStaged && Inspect(target) == Target::File;
    switch (file.before) {
        case Before::Replaced:
            // Still staged with a file in place: the old one never left (the
            // record's backup is a copy, perhaps half made). No backup: it is
            // back in place already.
            if ((stillStaged && platform::PathExists(target)) || !platform::PathExists(saved)) {
                return true;
            }
            return platform::ReplaceFileWith(saved, target);
        case Before::New:
            return !takeAwayNew || platform::RemoveFile(target);
        case Before::Removed:
            // In the backup: it left its place, and nothing took it.
            return !platform::PathExists(saved) || platform::ReplaceFileWith(saved, target);
        case Before::Unknown:
            break;
    }
    if (platform::PathExists(saved)) {
        return platform::ReplaceFileWith(saved, target);
    }
    return !takeAwayNew || platform::RemoveFile(target);
}

// A new folder is taken away whole once it was moved in; a file in its
// place is one it had replaced, put back already.
bool UndoTree(const FilePath& root, const FilePath& work, const FilePath& relative) {
    if (!platform::PathExists(work / kStagingFolder / relative) &&
        Inspect(root / relative) == Target::Folder) {
        return platform::RemoveTree(root / relative);
    }
    return true;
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
bool RollBack(const FilePath& root, const FilePath& work, const Journal& journal) {
    bool undone = true;
    for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
        undone = UndoFile(root, work, *file) && undone;
    }
    for (auto tree = journal.trees.rbegin(); tree != journal.trees.rend(); ++tree) {
        undone = UndoTree(root, work, *tree) && undone;
    }
    for (auto folder = journal.emptiedFolders.rbegin(); folder != journal.emptiedFolders.rend();
         ++folder) {
        undone = UndoEmptiedFolder(root, *folder) && undone;
    }
    for (auto file = journal.removals.rbegin(); file != journal.removals.rend(); ++file) {
        undone = UndoFile(root, work, *file) && undone;
    }
    return undone && platform::MakeDurable(root);
}

// Finishes or undoes the transaction of one work folder, and removes it.
Recovery RecoverWorkFolder(const FilePath& root, const FilePath& work) {
    if (!HasJournal(work)) {
        RemoveWorkFolder(work);  // nothing in place was touched
        return Recovery::Nothing;
    }
    // One that cannot be read is left as it is, backup and all: nothing is
    // thrown away on a guess.
    const auto journal = ReadJournal(work);
    if (!journal) {
        return Recovery::Blocked;
    }
    if (journal->state == kCommitted) {
        RemoveWorkFolder(work);
        return Recovery::Finished;
    }
    if (!RollBack(root, work, *journal)) {
        return Recovery::Blocked;  // the journal stays for the next run
    }
    RemoveWorkFolder(work);
    return Recovery::Undone;
}

// The staged names that are not inside a folder moved in whole, each with
// the name it is staged under, parents before children.
std::vector<std::pair<Name, Name>> Sorted(const std::unordered_map<Name, Name>& staged) {
    std::vector<std::pair<Name, Name>> sorted(staged.begin(), staged.end());
    std::sort(sorted.begin(), sorted.end());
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

// The folder relative and the folders below it, deepest first, when every
// file in them is one of removed (folded names); nullopt when anything else
// is there, which must not be lost.
std::optional<std::vector<FilePath>> EmptiedByRemovals(const FilePath& root,
                                                       const FilePath& relative,
                                                       const std::set<Name>& removed) {
    std::vector<FilePath> folders{relative};
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(root / relative, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        const FilePath inside = it->path().lexically_relative(root);
        if (it->is_directory(error)) {
            folders.push_back(inside);
        } else if (removed.count(
                       platform::FoldedName(inside.generic_string<FilePath::value_type>())) == 0) {
            return std::nullopt;
        }
    }
    if (error) {
        return std::nullopt;
    }
    std::reverse(folders.begin(), folders.end());
    return folders;
}

// Makes the folder relative below backup, and the ones above it.
bool MakeBackupFolders(const FilePath& backup, const FilePath& relative) {
    FilePath folder = backup;
    for (const FilePath& component : relative) {
        folder /= component;
        if (!platform::MakeDirectory(folder)) {
            return false;
        }
    }
    return true;
}

// Moves one staged file into place, the replaced one into the backup (whose
// folders exist). The record is copied there instead, and the new one
// renamed over it, so that a reader never misses it.
bool MoveIn(const FilePath& root, const FilePath& work, const JournalFile& file) {
    const FilePath target = root / file.relative;
    const FilePath staged = work / kStagingFolder / file.relative;
    const FilePath saved = work / kBackupFolder / file.relative;
    const bool replaces = file.before == Before::Replaced;
    if (file.before == Before::Removed) {
        return platform::MoveFileTo(target, saved);
    }
    if (file.relative == RecordRelative()) {
        return (!replaces || platform::CopyFileTo(target, saved)) &&
               platform::ReplaceFileWith(staged, target);
    }
    return (!replaces || platform::MoveFileTo(target, saved)) &&
           platform::MoveFileTo(staged, target);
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
        if (HasJournal(work)) {
            return nullptr;
        }
        RemoveWorkFolder(work);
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
        RemoveWorkFolder(work);
        return nullptr;
    }
    return std::unique_ptr<InstallTransaction>(new InstallTransaction(installDir, root, name));
}

bool InstallTransaction::IsBlocked(const std::string& installDir) {
    for (const FilePath& work : WorkFolders(platform::PathFromAnsi(installDir))) {
        if (HasJournal(work)) {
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
        RemoveWorkFolder(work_);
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

std::optional<FilePath> InstallTransaction::StageFile(const FilePath& relative) {
    const Name& name = relative.native();
    const Name key = platform::FoldedName(name);
    if (name.empty() || stagedFolders_.count(key) != 0) {
        return std::nullopt;
    }
    if (const auto known = stagedFiles_.find(key); known != stagedFiles_.end()) {
        return FilePath(known->second);
    }
    const std::size_t lastSeparator = name.find_last_of(kSeparators);
    if (lastSeparator == Name::npos) {
        return FilePath(stagedFiles_.emplace(key, name).first->second);
    }
    if (!MakeStagingFolders(name.substr(0, lastSeparator))) {
        return std::nullopt;
    }
    const Name& folder = stagedFolders_.at(key.substr(0, lastSeparator));
    return FilePath(stagedFiles_.emplace(key, folder + name.substr(lastSeparator)).first->second);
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
    return recordStaged_;
}

bool InstallTransaction::Commit() {
    // The journal lists what is to be moved: the removals first, so that a
    // folder or file can take the place of what goes; a folder new to the
    // install directory goes in whole, with what it holds; other files one
    // by one, the record last.
    Journal journal;
    journal.state = kSwapping;
    // A removal that a staged file takes the place of is left to it.
    std::set<Name> removed;  // folded
    std::set<FilePath> removedFrom;
    for (const auto& [key, file] : Sorted(stagedRemovals_)) {
        if (stagedFiles_.count(key) == 0 && Inspect(root_ / file) == Target::File) {
            journal.removals.push_back({file, Before::Removed});
            removed.insert(key);
            removedFrom.insert(FilePath(file).parent_path());
        }
    }
    std::set<Name> trees;  // folded
    std::vector<FilePath> backupFolders;
    for (const auto& [key, folder] : Sorted(stagedFolders_)) {
        if (IsInside(key, trees)) {
            continue;
        }
        const Target target = Inspect(root_ / folder);
        if (target == Target::Missing || (target == Target::File && removed.count(key) != 0)) {
            trees.insert(key);
            journal.trees.push_back(folder);
        } else if (target == Target::File) {
            return false;  // a folder where a file is
        } else {
            backupFolders.push_back(folder);
        }
    }
    for (const auto& [key, file] : Sorted(stagedFiles_)) {
        const std::size_t lastSeparator = key.find_last_of(kSeparators);
        if (lastSeparator != Name::npos && IsInside(key.substr(0, lastSeparator), trees)) {
            continue;
        }
        Target target = Inspect(root_ / file);
        if (target == Target::Folder) {
            // A file where a folder is: only where the removals empty it.
            const auto emptied = EmptiedByRemovals(root_, file, removed);
            if (!emptied) {
                return false;
            }
            journal.emptiedFolders.insert(journal.emptiedFolders.end(), emptied->begin(),
                                          emptied->end());
            target = Target::Missing;
        }
        journal.files.push_back({file, target == Target::File ? Before::Replaced : Before::New});
    }
    if (recordStaged_) {
        journal.files.push_back({RecordRelative(), platform::PathExists(root_ / RecordRelative())
                                                       ? Before::Replaced
                                                       : Before::New});
    }
    for (const FilePath& folder : backupFolders) {
        if (!platform::MakeDirectory(work_ / kBackupFolder / folder)) {
            return false;
        }
    }
    for (const FilePath& folder : removedFrom) {
        if (!MakeBackupFolders(work_ / kBackupFolder, folder)) {
            return false;
        }
    }
    if (!platform::MakeDurable(work_) || WriteJournal(work_, journal) != Written::Durable) {
        return false;
    }
    finished_ = true;
    bool moved = true;
    for (std::size_t i = 0; i < journal.removals.size() && moved; ++i) {
        moved = MoveIn(root_, work_, journal.removals[i]);
    }
    for (std::size_t i = 0; i < journal.emptiedFolders.size() && moved; ++i) {
        moved = platform::RemoveEmptyDirectory(root_ / journal.emptiedFolders[i]);
    }
    for (const FilePath& tree : journal.trees) {
        moved = moved && platform::MoveFileTo(staging_ / tree, root_ / tree);
    }
    for (std::size_t i = 0; i < journal.files.size() && moved; ++i) {
        moved = MoveIn(root_, work_, journal.files[i]);
    }
    // The committed journal in place is the point of no return: every file
    // is in and durable then. Should the journal itself not reach the disk
    // before a power cut, the next run finds the swapping one and undoes the
    // whole, which leaves the old version whole too.
    journal.state = kCommitted;
    if (moved && platform::MakeDurable(root_) && WriteJournal(work_, journal) != Written::No) {
        RemoveWorkFolder(work_);
        return true;
    }
    // Back to the old files; should that fail too, the journal stays for the
    // next run to finish the undo.
    journal.state = kUndoing;
    WriteJournal(work_, journal);
    if (RollBack(root_, work_, journal)) {
        RemoveWorkFolder(work_);
    }
    return false;
}

Recovery RecoverInterruptedInstall(const std::string& installDir) {
    const FilePath root = platform::PathFromAnsi(installDir);
    Recovery outcome = Recovery::Nothing;
    for (const FilePath& work : WorkFolders(root)) {
        outcome = std::max(outcome, RecoverWorkFolder(root, work));
    }
    return outcome;
}
