#include "install/PackageInstaller.h"

#include <string_view>
#include <unordered_set>
#include <vector>

#include "archive/ZipReader.h"
#include "platform/AsciiCase.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace {

// An entry whose stored name contains this (case-sensitive, anywhere) is
// taken for a nested archive.
constexpr char kNestedArchiveMarker[] = ".zip";
// The updater never replaces itself: a package's copy is left beside it.
constexpr std::string_view kUpdaterName = "autoupdate.exe";
constexpr char kUpdaterCopyName[] = "autoupdatecpy.exe";

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

std::vector<std::string_view> SplitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        std::size_t end = 0;
        while (end < path.size() && !IsSeparator(path[end])) {
            ++end;
        }
        if (end > 0) {
            parts.push_back(path.substr(0, end));
        }
        path.remove_prefix(std::min(end + 1, path.size()));
    }
    return parts;
}

// Writes the entries of one archive below one target directory. Directories
// known to exist are remembered, so that a package of many files does not
// ask the file system for each level of each file.
class EntryWriter {
public:
    explicit EntryWriter(std::string targetDir) : targetDir_(std::move(targetDir)) {}

    void Write(ZipReader& archive, const ZipReader::Entry& entry) {
        const std::string name = platform::EqualsIgnoringAsciiCase(entry.name, kUpdaterName)
                                     ? std::string(kUpdaterCopyName)
                                     : MakeEntryNameRelative(entry.name);
        const auto parts = SplitPath(name);
        if (parts.empty()) {
            return;
        }
        const std::size_t directories = entry.isDirectory ? parts.size() : parts.size() - 1;
        std::string path = targetDir_;
        for (std::size_t i = 0; i < directories; ++i) {
            path += platform::kPathSeparator;
            path += parts[i];
            EnsureDirectory(path);
        }
        if (!entry.isDirectory) {
            path += platform::kPathSeparator;
            path += parts.back();
            // A file that cannot be written (in use, read-only) keeps its old content.
            archive.ExtractTo(entry, path);
        }
    }

private:
    void EnsureDirectory(const std::string& path) {
        if (known_.count(path) == 0) {
            if (!platform::DirectoryExists(path)) {
                platform::CreateOneDirectory(path);
            }
            known_.insert(path);
        }
    }

    std::string targetDir_;
    std::unordered_set<std::string> known_;
};

// Nested archives are unpacked from memory, one level deep: inside, every
// entry is an ordinary one. One that cannot be held or opened is skipped.
void InstallNestedArchive(ZipReader& outer, const ZipReader::Entry& entry, EntryWriter& writer) {
    const auto buffer = outer.ExtractToBuffer(entry);
    if (!buffer) {
        return;
    }
    const auto nested =
        ZipReader::OpenMemory(buffer.get(), static_cast<std::size_t>(entry.uncompressedSize));
    if (!nested) {
        return;
    }
    ZipReader::Entry inner;
    for (bool more = nested->First(inner); more; more = nested->Next(inner)) {
        writer.Write(*nested, inner);
    }
}

}  // namespace

std::string MakeEntryNameRelative(const std::string& storedName) {
    std::string_view name = storedName;
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        name.remove_prefix(2);
    }
    auto parts = SplitPath(name);
    for (std::size_t i = parts.size(); i-- > 0;) {
        if (parts[i] == "..") {
            parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(i + 1));
            break;
        }
    }
    std::string relative;
    for (const auto& part : parts) {
        if (!relative.empty()) {
            relative += '/';
        }
        relative += part;
    }
    return relative;
}

bool InstallPackage(const std::string& archivePath, const std::string& targetDir) {
    const auto archive = ZipReader::OpenFile(archivePath);
    if (!archive) {
        return false;
    }
    EntryWriter writer(targetDir);
    ZipReader::Entry entry;
    for (bool more = archive->First(entry); more; more = archive->Next(entry)) {
        if (entry.name.find(kNestedArchiveMarker) != std::string::npos) {
            InstallNestedArchive(*archive, entry, writer);
        } else {
            writer.Write(*archive, entry);
        }
    }
    return true;
}
