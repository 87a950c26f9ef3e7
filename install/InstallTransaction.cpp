#include "install/InstallTransaction.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "install/EntryName.h"
#include "install/InstallDirectory.h"
#include "install/InstallJournal.h"
#include "install/InstallRecovery.h"
#include "install/InstalledPackages.h"
#include "install/KeptFolder.h"
#include "install/OwnershipRecord.h"
#include "platform/AsciiCase.h"
#include "platform/OutputFile.h"
#include "platform/Path.h"

namespace {

using install_journal::Before;
using install_journal::Journal;
using JournalFile = install_journal::File;
using platform::FilePath;
using Name = FilePath::string_type;

using install_directory::Inspect;
using install_directory::KeyOf;
using install_directory::MakeFoldersBelow;
using install_directory::ReadFolder;
using install_directory::Target;
using install_journal::kBackupFolder;
using install_journal::kScratchFolder;
using install_journal::kStagingFolder;

// What separates the folders of a relative name: packages use "/".
constexpr FilePath::value_type kSeparators[] = {'/', FilePath::preferred_separator, 0};

FilePath RecordRelative() {
    return FilePath(kInstalledPackagesName);
}

FilePath OwnershipRelative() {
    return FilePath(kOwnershipRecordName);
}

FilePath ReleaseRelative() {
    return FilePath(kReleaseRecordName);
}

// The updater's records, replaced in place rather than moved, so that a
// reader never finds none.
bool IsRecord(const FilePath& relative) {
    return relative == RecordRelative() || relative == OwnershipRelative() ||
           relative == ReleaseRelative();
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
    if (IsRecord(file.relative)) {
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
    // One whose release waits for its first start stays too; a new one is
    // numbered after it, so that an undo takes the later first.
    std::set<FilePath> taken;
    int first = 0;
    for (const FilePath& work : install_recovery::WorkFolders(root)) {
        if (install_journal::Exists(work)) {
            if (!install_recovery::IsProving(work)) {
                return nullptr;
            }
            first = std::max(first, install_recovery::WorkFolderNumber(work) + 1);
            taken.insert(work.filename());
            continue;
        }
        install_journal::RemoveWorkFolder(work);
        if (platform::PathExists(work)) {
            taken.insert(work.filename());
        }
    }
    const auto nameOf = [](int number) {
        return number == 0 ? std::string(kWorkFolderName)
                           : std::string(kWorkFolderName) + "." + std::to_string(number);
    };
    int number = first;
    while (taken.count(FilePath(nameOf(number))) != 0) {
        ++number;
    }
    const std::string name = nameOf(number);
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
    for (const FilePath& work : install_recovery::WorkFolders(platform::PathFromAnsi(installDir))) {
        if (install_journal::Exists(work) && !install_recovery::IsProving(work)) {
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
                                   platform::kPathSeparator + kInstalledPackagesName;
    recordStaged_ = (!platform::PathExists(current) || platform::CopyFileTo(current, staged)) &&
                    installed_packages::Record(stagedAnsi, name, digest) &&
                    platform::FlushFile(staged);
    package_ = recordStaged_ ? name : std::string();
    return recordStaged_;
}

bool InstallTransaction::StageReleaseRecord(const std::string& signedManifest) {
    releaseStaged_ = WriteNewFile(staging_ / ReleaseRelative(), signedManifest);
    return releaseStaged_;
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
    if (releaseStaged_) {
        journal->files.push_back(
            {ReleaseRelative(),
             platform::PathExists(root_ / ReleaseRelative()) ? Before::Replaced : Before::New,
             std::nullopt});
    }
    // The folders of the backup and the kept folder, before anything moves.
    ::KeptFolder kept(root_);
    bool ready = true;
    for (const JournalFile& file : journal->files) {
        if (file.before == Before::Replaced) {
            ready = ready && MakeFoldersBelow(work_ / kBackupFolder, file.relative.parent_path());
        }
    }
    for (const JournalFile& file : journal->leaving) {
        ready = ready && (file.before == Before::Removed
                              ? MakeFoldersBelow(work_ / kBackupFolder, file.relative.parent_path())
                              : kept.MakeFoldersFor(file.relative));
    }
    journal->kept = kept.folder();
    if (!ready || !platform::MakeDurable(work_) ||
        install_journal::Write(work_, *journal) != install_journal::Written::Durable) {
        kept.RemoveIfUnused();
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
    // One that waits for the first start keeps it, and the backup.
    Journal committed;
    committed.state = install_journal::kCommitted;
    if (keepBackup_) {
        journal->state = install_journal::kProving;
    }
    if (moved && platform::MakeDurable(root_) &&
        install_journal::Write(work_, keepBackup_ ? *journal : committed) !=
            install_journal::Written::No) {
        if (!keepBackup_) {
            install_journal::RemoveWorkFolder(work_);
        }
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
    ::KeptFolder undoKept(root_);
    if (install_recovery::RollBack(root_, work_, *journal, undoKept)) {
        install_journal::RemoveWorkFolder(work_);
    }
    keptFolder_ = undoKept.folder();
    keptFiles_ = undoKept.moved();
    return false;
}
