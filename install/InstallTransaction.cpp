#include "install/InstallTransaction.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <unordered_set>

#include "install/EntryName.h"
#include "install/ProgressRecord.h"
#include "platform/OutputFile.h"
#include "platform/Path.h"

namespace {

using platform::FilePath;

constexpr char kStagingFolder[] = "staging";
// What separates the folders of a relative name: packages use "/".
constexpr FilePath::value_type kSeparators[] = {'/', FilePath::preferred_separator, 0};
constexpr char kBackupFolder[] = "backup";
constexpr char kScratchFolder[] = "scratch";
constexpr char kJournalName[] = "journal";
constexpr char kJournalHeader[] = "autoupdate journal 1";
constexpr char kSwapping[] = "swapping";
constexpr char kCommitted[] = "committed";
// Targets a package may not replace, as Windows refuses to overwrite them.
constexpr std::uint32_t kProtectedAttributes =
    platform::kDosReadOnly | platform::kDosHidden | platform::kDosSystem;

// What a transaction moves, relative to the install directory: folders new
// to it, each moved in whole, then single files, the record last.
struct Journal {
    std::string state;
    std::vector<FilePath> trees;
    std::vector<FilePath> files;
};

FilePath WorkFolder(const FilePath& root) {
    return root / kWorkFolderName;
}

FilePath RecordRelative() {
    return FilePath(kProgressRecordName);
}

std::string SerializeJournal(const Journal& journal) {
    std::string text = std::string(kJournalHeader) + "\n" + journal.state + "\n";
    for (const auto& tree : journal.trees) {
        text += "tree " + platform::PathToUtf8(tree) + "\n";
    }
    for (const auto& file : journal.files) {
        text += "file " + platform::PathToUtf8(file) + "\n";
    }
    return text;
}

std::optional<Journal> ParseJournal(const std::string& text) {
    std::istringstream lines(text);
    std::string header;
    Journal journal;
    if (!std::getline(lines, header) || header != kJournalHeader ||
        !std::getline(lines, journal.state)) {
        return std::nullopt;
    }
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("tree ", 0) == 0) {
            journal.trees.push_back(platform::PathFromUtf8(line.substr(5)));
        } else if (line.rfind("file ", 0) == 0) {
            journal.files.push_back(platform::PathFromUtf8(line.substr(5)));
        } else {
            return std::nullopt;
        }
    }
    return journal;
}

// Written beside and renamed over, flushed first: a reader finds the old
// journal or the new one. True once the new one is in place.
bool WriteJournal(const FilePath& work, const Journal& journal) {
    const FilePath path = work / kJournalName;
    const FilePath temporary = work / (std::string(kJournalName) + ".new");
    const std::string text = SerializeJournal(journal);
    platform::OutputFile file;
    if (!file.Create(temporary, platform::OutputFile::Mode::CreateNew) ||
        file.Write(text.data(), text.size()) != text.size() || !file.Flush()) {
        file.Close();
        platform::RemoveFile(temporary);
        return false;
    }
    file.Close();
    if (!platform::ReplaceFileWith(temporary, path)) {
        platform::RemoveFile(temporary);
        return false;
    }
    platform::MakeDurable(work);
    return true;
}

// The journal goes first: a work folder half removed must never be read as
// a transaction to undo.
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

// Puts the old file back, or takes the new one away when there was none:
// right whether the move of this file happened, half happened or not at all.
bool UndoFile(const FilePath& root, const FilePath& work, const FilePath& relative) {
    const FilePath target = root / relative;
    const FilePath staged = work / kStagingFolder / relative;
    const FilePath saved = work / kBackupFolder / relative;
    if (platform::PathExists(saved)) {
        return platform::ReplaceFileWith(saved, target);
    }
    if (!platform::PathExists(staged) && platform::PathExists(target)) {
        return platform::RemoveFile(target);
    }
    return true;
}

// A new folder is taken away whole once it was moved in.
bool UndoTree(const FilePath& root, const FilePath& work, const FilePath& relative) {
    if (!platform::PathExists(work / kStagingFolder / relative) &&
        platform::PathExists(root / relative)) {
        return platform::RemoveTree(root / relative);
    }
    return true;
}

bool RollBack(const FilePath& root, const Journal& journal) {
    const FilePath work = WorkFolder(root);
    bool undone = true;
    for (auto file = journal.files.rbegin(); file != journal.files.rend(); ++file) {
        undone = UndoFile(root, work, *file) && undone;
    }
    for (auto tree = journal.trees.rbegin(); tree != journal.trees.rend(); ++tree) {
        undone = UndoTree(root, work, *tree) && undone;
    }
    return undone && platform::MakeDurable(root);
}

bool IsInside(const FilePath& path, const std::set<FilePath>& trees) {
    for (FilePath parent = path; parent.has_relative_path(); parent = parent.parent_path()) {
        if (trees.count(parent) != 0) {
            return true;
        }
        if (parent == parent.parent_path()) {
            break;
        }
    }
    return false;
}

// Parents before children.
std::vector<FilePath> Sorted(const std::unordered_set<FilePath::string_type>& relatives) {
    std::vector<FilePath> sorted(relatives.begin(), relatives.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted;
}

// A file the package may replace, or none at all.
enum class Target { Missing, Replaceable, Protected };

Target Inspect(const FilePath& target) {
    const auto attributes = platform::GetDosAttributes(target);
    if (!attributes) {
        return Target::Missing;
    }
    return (*attributes & (kProtectedAttributes | platform::kDosDirectory)) == 0
               ? Target::Replaceable
               : Target::Protected;
}

// Moves one staged file into place, the replaced one into the backup (whose
// folders exist). The record is copied there instead, and the new one
// renamed over it, so that a reader never misses it.
bool MoveIn(const FilePath& root, const FilePath& work, const FilePath& relative, bool replaces) {
    const FilePath target = root / relative;
    const FilePath staged = work / kStagingFolder / relative;
    const FilePath saved = work / kBackupFolder / relative;
    if (relative == RecordRelative()) {
        return (!replaces || platform::CopyFileTo(target, saved)) &&
               platform::ReplaceFileWith(staged, target);
    }
    return (!replaces || platform::MoveFileTo(target, saved)) &&
           platform::MoveFileTo(staged, target);
}

}  // namespace

std::unique_ptr<InstallTransaction> InstallTransaction::Begin(const std::string& installDir) {
    const FilePath root = platform::PathFromAnsi(installDir);
    const FilePath work = WorkFolder(root);
    // A journal is an interrupted transaction that could not be undone yet:
    // its backup holds old files, so it stays, and nothing new begins.
    if (platform::PathExists(work / kJournalName) ||
        (platform::PathExists(work) && !platform::RemoveTree(work)) ||
        !platform::MakeDirectory(work) || !platform::MakeDirectory(work / kStagingFolder) ||
        !platform::MakeDirectory(work / kBackupFolder) ||
        !platform::MakeDirectory(work / kScratchFolder)) {
        return nullptr;
    }
    return std::unique_ptr<InstallTransaction>(new InstallTransaction(installDir, root));
}

InstallTransaction::InstallTransaction(std::string installDir, FilePath root)
    : installDir_(std::move(installDir)),
      root_(std::move(root)),
      work_(WorkFolder(root_)),
      staging_(work_ / kStagingFolder) {}

InstallTransaction::~InstallTransaction() {
    if (!finished_) {
        // Nothing in place was touched.
        RemoveWorkFolder(work_);
    }
}

// Folders already made are remembered: a package of many files does not ask
// the file system for each level of each file.
bool InstallTransaction::MakeStagingFolders(const Name& relative) {
    if (relative.empty() || stagedFolders_.count(relative) != 0) {
        return true;  // and so are the folders above it
    }
    for (std::size_t end = 0; end != Name::npos;) {
        end = relative.find_first_of(kSeparators, end + 1);
        const Name folder = relative.substr(0, end);
        if (stagedFiles_.count(folder) != 0) {
            return false;  // a folder where a file is staged
        }
        if (stagedFolders_.count(folder) == 0) {
            if (!platform::MakeDirectory(staging_ / folder)) {
                return false;
            }
            stagedFolders_.insert(folder);
        }
    }
    return true;
}

bool InstallTransaction::StageFile(const FilePath& relative) {
    const Name& name = relative.native();
    const std::size_t lastSeparator = name.find_last_of(kSeparators);
    return !name.empty() && stagedFolders_.count(name) == 0 &&
           MakeStagingFolders(lastSeparator == Name::npos ? Name()
                                                          : name.substr(0, lastSeparator)) &&
           (stagedFiles_.insert(name).second || platform::RemoveFile(StagedPath(relative)));
}

bool InstallTransaction::StageDirectory(const FilePath& relative) {
    return MakeStagingFolders(relative.native());
}

std::string InstallTransaction::ScratchPath(const std::string& name) const {
    return WorkPathAnsi() + platform::kPathSeparator + kScratchFolder + platform::kPathSeparator +
           name;
}

std::string InstallTransaction::WorkPathAnsi() const {
    return installDir_ + platform::kPathSeparator + kWorkFolderName;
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
    // The journal lists what is to be moved: a folder new to the install
    // directory goes in whole, with what it holds; other files one by one,
    // the record last.
    Journal journal;
    journal.state = kSwapping;
    std::set<FilePath> trees;
    std::vector<FilePath> backupFolders;
    for (const FilePath& folder : Sorted(stagedFolders_)) {  // parents before children
        if (IsInside(folder, trees)) {
            continue;
        }
        const Target target = Inspect(root_ / folder);
        if (target == Target::Missing) {
            trees.insert(folder);
            journal.trees.push_back(folder);
        } else if (!platform::IsDirectoryPath(root_ / folder)) {
            return false;  // a folder where a file is
        } else {
            backupFolders.push_back(folder);
        }
    }
    std::vector<bool> replaces;
    for (const FilePath& file : Sorted(stagedFiles_)) {
        if (IsInside(file.parent_path(), trees)) {
            continue;
        }
        const Target target = Inspect(root_ / file);
        if (target == Target::Protected) {
            return false;
        }
        journal.files.push_back(file);
        replaces.push_back(target == Target::Replaceable);
    }
    if (recordStaged_) {
        journal.files.push_back(RecordRelative());
        replaces.push_back(platform::PathExists(root_ / RecordRelative()));
    }
    for (const FilePath& folder : backupFolders) {
        if (!platform::MakeDirectory(work_ / kBackupFolder / folder)) {
            return false;
        }
    }
    if (!platform::MakeDurable(work_) || !WriteJournal(work_, journal)) {
        return false;
    }
    finished_ = true;
    bool moved = true;
    for (const FilePath& tree : journal.trees) {
        moved = moved && platform::MoveFileTo(staging_ / tree, root_ / tree);
    }
    for (std::size_t i = 0; i < journal.files.size() && moved; ++i) {
        moved = MoveIn(root_, work_, journal.files[i], replaces[i]);
    }
    journal.state = kCommitted;
    // The committed journal is the point of no return.
    if (!moved || !platform::MakeDurable(root_) || !WriteJournal(work_, journal)) {
        // Back to the old files; should that fail too, the journal stays for
        // the next run to finish it.
        if (RollBack(root_, journal)) {
            RemoveWorkFolder(work_);
        }
        return false;
    }
    RemoveWorkFolder(work_);
    return true;
}

void RecoverInterruptedInstall(const std::string& installDir) {
    const FilePath root = platform::PathFromAnsi(installDir);
    const FilePath work = WorkFolder(root);
    if (!platform::PathExists(work)) {
        return;
    }
    // Without a journal nothing in place was touched yet. One that cannot be
    // read is left as it is, backup and all: nothing is thrown away on a guess.
    if (platform::PathExists(work / kJournalName)) {
        const auto journal = ReadJournal(work);
        if (!journal || (journal->state != kCommitted && !RollBack(root, *journal))) {
            return;  // the journal stays for the next run
        }
    }
    RemoveWorkFolder(work);
}
