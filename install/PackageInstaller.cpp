#include "install/PackageInstaller.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive/ZipReader.h"
#include "install/DeltaPatch.h"
#include "install/EntryName.h"
#include "install/InstallTransaction.h"
#include "install/PackageManifest.h"
#include "platform/FlushBatch.h"
#include "platform/OutputFile.h"
#include "platform/WriteBehind.h"

namespace {

// An entry whose stored name contains this (case-sensitive, anywhere) is
// taken for a nested archive.
constexpr char kNestedArchiveMarker[] = ".zip";
// A manifest names at most as many files as a package may hold; this is
// ample room for that many names.
constexpr std::uint64_t kMaxManifestBytes = 16 << 20;
// Entries are unpacked on this many threads at most: inflating and writing
// many files overlap well, beyond that the disk sets the pace. A thread that
// waits in the file system leaves its core to another.
constexpr unsigned kMaxUnpackThreads = 4;
constexpr unsigned kThreadsPerCore = 2;

// Where an archive of the package is read from: a file, or a buffer that
// lives as long as the staging.
struct ArchiveSource {
    std::string path;  // ANSI
    const char* data = nullptr;
    std::size_t size = 0;

    std::unique_ptr<ZipReader> Open() const {
        return data != nullptr ? ZipReader::OpenMemory(data, size) : ZipReader::OpenFile(path);
    }
};

// One entry to stage: its archive, the entry, the name it is installed
// under, and the patch it holds, if it holds one (in the planner's manifest).
struct PlannedEntry {
    std::size_t source;
    ZipReader::Entry entry;
    platform::FilePath name;
    const FilePatch* patch = nullptr;
};

// Reads the package's directory, and those of its nested archives, into a
// list of entries to stage, checking each name and the limits on the way.
class Planner {
public:
    Planner(InstallTransaction& transaction, const PackageLimits& limits)
        : transaction_(transaction), limits_(limits) {}

    bool AddPackage(const std::string& archivePath) {
        sources_.push_back({archivePath});
        auto archive = sources_.back().Open();
        return archive && AddArchive(*archive, 0, false);
    }

    // Where the free space cannot be read (a redirected folder, a share),
    // the install goes on: a full disk still fails a write, and is undone.
    bool WithinLimits() const { return unpackedBytes_ <= limits_.maxUnpackedBytes; }
    bool FitsOnDisk(const platform::FilePath& target) const {
        const auto free = platform::FreeSpace(target);
        return !free || unpackedBytes_ <= *free;
    }

    std::vector<PlannedEntry>& plan() { return plan_; }
    const std::vector<ArchiveSource>& sources() const { return sources_; }
    // What the package's manifest says; empty without one.
    const PackageManifest& manifest() const { return manifest_; }

private:
    // Adds every entry of archive; false when one may not be installed. At
    // the top, the manifest is read first: it says which entries are patches.
    bool AddArchive(ZipReader& archive, std::size_t source, bool nestedLevel) {
        const auto entries = archive.ReadDirectory(limits_.maxEntries - plan_.size());
        if (!entries || (!nestedLevel && entries->empty())) {
            return false;
        }
        if (!nestedLevel && !AddManifestOf(archive, *entries)) {
            return false;
        }
        std::size_t patchEntries = 0;
        for (const ZipReader::Entry& entry : *entries) {
            if (!nestedLevel && entry.name == kManifestName) {
                continue;
            }
            const FilePatch* patch = nestedLevel ? nullptr : PatchFor(entry);
            patchEntries += patch != nullptr;
            const bool nested = !nestedLevel && patch == nullptr &&
                                entry.name.find(kNestedArchiveMarker) != std::string::npos;
            if (!(nested ? AddNested(archive, entry) : AddEntry(source, entry, patch))) {
                return false;
            }
        }
        // Each patch in exactly one entry of its name.
        return nestedLevel || patchEntries == manifest_.patches.size();
    }

    const FilePatch* PatchFor(const ZipReader::Entry& entry) const {
        if (manifest_.patches.empty() || entry.isDirectory) {
            return nullptr;
        }
        const auto found = patchesByName_.find(
            InstalledEntryName(EntryNameAsUtf8(entry.name, entry.utf8Name, entry.madeOnUnix))
                .value_or(std::string()));
        return found == patchesByName_.end() ? nullptr : found->second;
    }

    // At most one manifest, at the top of the package itself.
    bool AddManifestOf(ZipReader& archive, const std::vector<ZipReader::Entry>& entries) {
        const auto isManifest = [](const auto& entry) { return entry.name == kManifestName; };
        const auto manifest = std::find_if(entries.begin(), entries.end(), isManifest);
        return manifest == entries.end() ||
               (std::count_if(manifest, entries.end(), isManifest) == 1 &&
                AddManifest(archive, *manifest));
    }

    bool AddManifest(ZipReader& archive, const ZipReader::Entry& entry) {
        if (entry.encrypted || entry.uncompressedSize > kMaxManifestBytes || !archive.GoTo(entry)) {
            return false;
        }
        const auto text = archive.ExtractToBuffer(entry);
        if (!text) {
            return false;
        }
        auto manifest = ParsePackageManifest(
            std::string(text.get(), static_cast<std::size_t>(entry.uncompressedSize)),
            limits_.maxEntries);
        if (!manifest) {
            return false;
        }
        manifest_ = std::move(*manifest);
        for (const FilePatch& patch : manifest_.patches) {
            patchesByName_.emplace(patch.name, &patch);
        }
        return true;
    }

    // A patch counts as the file it makes.
    bool AddEntry(std::size_t source, const ZipReader::Entry& entry, const FilePatch* patch) {
        const auto name =
            InstalledEntryName(EntryNameAsUtf8(entry.name, entry.utf8Name, entry.madeOnUnix));
        if (!name || entry.encrypted ||
            !Count(patch != nullptr ? patch->resultSize : entry.uncompressedSize)) {
            return false;
        }
        plan_.push_back({source, entry, platform::PathFromUtf8(*name), patch});
        return true;
    }

    // One level deep: inside, every entry is an ordinary one. An entry that
    // is not an archive at all (a folder named lib.zip.d, say) is skipped,
    // but one that is damaged fails the package.
    bool AddNested(ZipReader& outer, const ZipReader::Entry& entry) {
        if (entry.encrypted || !outer.GoTo(entry) || !Count(entry.uncompressedSize)) {
            return false;
        }
        ArchiveSource source;
        if (entry.uncompressedSize <= limits_.nestedMemoryBudget - inMemoryBytes_) {
            auto buffer = outer.ExtractToBuffer(entry);
            if (!buffer) {
                return false;
            }
            inMemoryBytes_ += entry.uncompressedSize;
            source.data = buffer.get();
            source.size = static_cast<std::size_t>(entry.uncompressedSize);
            buffers_.push_back(std::move(buffer));
        } else {
            source.path = transaction_.ScratchPath("nested-" + std::to_string(sources_.size()));
            if (!outer.ExtractTo(entry, platform::PathFromAnsi(source.path))) {
                return false;
            }
        }
        auto nested = source.Open();
        if (!nested) {
            return true;
        }
        sources_.push_back(std::move(source));
        return AddArchive(*nested, sources_.size() - 1, true);
    }

    bool Count(std::uint64_t bytes) {
        if (bytes > limits_.maxUnpackedBytes - unpackedBytes_) {
            return false;
        }
        unpackedBytes_ += bytes;
        return true;
    }

    InstallTransaction& transaction_;
    const PackageLimits& limits_;
    std::vector<ArchiveSource> sources_;
    std::vector<std::unique_ptr<char[]>> buffers_;  // what nested sources read
    std::vector<PlannedEntry> plan_;
    PackageManifest manifest_;
    std::unordered_map<std::string, const FilePatch*> patchesByName_;
    std::uint64_t unpackedBytes_ = 0;
    std::uint64_t inMemoryBytes_ = 0;  // of nested archives, within their budget
};

// Gives each entry its place in the staging folder, on one thread, since the
// transaction keeps track of what is staged. Of two entries installed under
// one name, in any case, the later one is kept; only files are left to
// unpack, each under the name the transaction gives it.
bool PrepareStaging(std::vector<PlannedEntry>& plan, InstallTransaction& transaction) {
    using Name = platform::FilePath::string_type;
    std::unordered_map<Name, std::size_t> latest;
    latest.reserve(plan.size());
    std::vector<bool> superseded(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].entry.isDirectory) {
            superseded[i] = true;
            if (!transaction.StageDirectory(plan[i].name)) {
                return false;
            }
            continue;
        }
        const auto [found, first] =
            latest.try_emplace(platform::FoldedName(plan[i].name.native()), i);
        if (!first) {
            superseded[found->second] = true;
            found->second = i;
        }
    }
    std::vector<PlannedEntry> files;
    files.reserve(latest.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (superseded[i]) {
            continue;
        }
        const PlannedEntry& planned = plan[i];
        auto staged = transaction.StageFile(
            planned.name,
            planned.patch != nullptr
                ? FileStamp::Sha256(planned.patch->resultSize, planned.patch->resultSha256)
                : FileStamp::Crc32(planned.entry.uncompressedSize, planned.entry.crc));
        if (!staged) {
            return false;
        }
        plan[i].name = std::move(*staged);
        files.push_back(std::move(plan[i]));
    }
    plan = std::move(files);
    return true;
}

// Applies the patch in entry to the installed file of its name, into file.
PatchOutcome Patch(const FilePatch& patch, ZipReader& reader, const ZipReader::Entry& entry,
                   const platform::FilePath& root, platform::OutputFile& file) {
    const PatchOutcome outcome =
        ApplyDeltaPatch(patch, root / platform::PathFromUtf8(patch.name), file,
                        [&](const auto& sink) { return reader.ReadChunks(entry, sink); });
    file.SetDosTime(entry.dosDateTime);
    return outcome;
}

// Unpacks the staged files on a few threads, each with readers of its own;
// the files are distinct, so the threads share nothing but the next index,
// the outcome, the write-behind and the flushes. Each thread makes the
// staging path of the file in hand: ten thousand paths made at once cost
// more, in fresh memory, than the staging itself. Every file is on the disk
// when it returns true.
StageOutcome::Result UnpackAll(const std::vector<PlannedEntry>& files,
                               const std::vector<ArchiveSource>& sources,
                               const InstallTransaction& transaction) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> baseMismatch{false};
    platform::WriteBehind writeBehind(transaction.Root());
    platform::FlushBatch flushes;
    auto unpack = [&] {
        // The package's reader, and the one of the nested archive in hand: a
        // nested archive's entries come one after the other in the plan, so
        // its reader goes once the thread is past them, and a package of
        // thousands of nested archives keeps two readers a thread.
        std::unique_ptr<ZipReader> outer;
        std::unique_ptr<ZipReader> nested;
        std::size_t nestedSource = 0;
        for (std::size_t i = next++; i < files.size() && !failed; i = next++) {
            const PlannedEntry& planned = files[i];
            if (planned.source != 0 && planned.source != nestedSource) {
                nested.reset();
                nestedSource = planned.source;
            }
            auto& reader = planned.source == 0 ? outer : nested;
            if (!reader) {
                reader = sources[planned.source].Open();
            }
            platform::OutputFile file;
            if (!reader || !reader->GoTo(planned.entry) ||
                !file.Create(transaction.StagedPath(planned.name),
                             platform::OutputFile::Mode::CreateNew)) {
                failed = true;
                return;
            }
            const PatchOutcome written =
                planned.patch != nullptr
                    ? Patch(*planned.patch, *reader, planned.entry, transaction.Root(), file)
                : reader->WriteTo(planned.entry, file) ? PatchOutcome::Applied
                                                       : PatchOutcome::Failed;
            if (written != PatchOutcome::Applied) {
                baseMismatch = baseMismatch || written == PatchOutcome::BaseMismatch ||
                               written == PatchOutcome::Unreadable;
                failed = true;
                return;
            }
            file.SetDosAttributes(planned.entry.dosAttributes);
            flushes.Add(std::move(file));
            writeBehind.Written(planned.entry.uncompressedSize);
        }
    };
    // Whatever a thread meets (memory that cannot be had, say) fails the
    // package, never the process.
    auto worker = [&] {
        try {
            unpack();
        } catch (...) {
            failed = true;
        }
    };
    const unsigned threads = static_cast<unsigned>(
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()) * kThreadsPerCore,
                               kMaxUnpackThreads, files.size()}));
    std::vector<std::thread> helpers;
    for (unsigned i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(worker);
        } catch (const std::exception&) {
            break;  // no more threads to be had: fewer hands, same work
        }
    }
    worker();
    for (auto& helper : helpers) {
        helper.join();
    }
    const bool flushed = flushes.Finish();
    if (baseMismatch) {
        return StageOutcome::Result::BaseMismatch;
    }
    return flushed && !failed ? StageOutcome::Result::Staged : StageOutcome::Result::Refused;
}

}  // namespace

StageOutcome StagePackage(const std::string& archivePath, InstallTransaction& transaction,
                          const PackageLimits& limits) {
    Planner planner(transaction, limits);
    if (!planner.AddPackage(archivePath) || !planner.WithinLimits()) {
        return {};
    }
    if (!planner.FitsOnDisk(transaction.Root())) {
        return {StageOutcome::Result::NoSpace, {}};
    }
    if (!PrepareStaging(planner.plan(), transaction)) {
        return {};
    }
    for (const std::string& name : planner.manifest().removals) {
        transaction.StageRemoval(platform::PathFromUtf8(name));
    }
    if (!planner.manifest().fullPackage.empty()) {
        transaction.MarkAsDelta();
    }
    return {UnpackAll(planner.plan(), planner.sources(), transaction),
            planner.manifest().fullPackage};
}

bool InstallPackage(const std::string& archivePath, const std::string& targetDir) {
    const auto transaction = InstallTransaction::Begin(targetDir);
    return transaction && StagePackage(archivePath, *transaction) && transaction->Commit();
}
