/*
 * Turns the list of each package's files into text and back, strictly: one bad line makes Parse
 * refuse the whole text. Read goes through Parse and answers a failure with an empty record, so a
 * caller cannot tell a missing file from a broken one. FilesOf, which Parse also uses to catch
 * duplicates, and Set match package names ignoring ASCII case.
 */
#include "install/OwnershipRecord.h"

#include <fstream>
#include <sstream>

#include "install/EntryName.h"
#include "platform/AsciiCase.h"

namespace {

constexpr char kHeader[] = "autoupdate files 1";
constexpr char kPackagePrefix[] = "package ";
// As many files as a package may hold, a few packages over.
constexpr std::uint64_t kMaxFiles = 1'000'000;
constexpr std::uint64_t kMaxRecordBytes = std::uint64_t{256} << 20;

// A package name as a package file name gives it: no separators, no line
// breaks, nothing the "package " line could not carry back.
bool IsPackageName(const std::string& name) {
    return !name.empty() && name.find_first_of("/\\\r\n") == std::string::npos;
}

}  // namespace

std::optional<OwnershipRecord> OwnershipRecord::Parse(const std::string& text,
                                                      std::uint64_t maxFiles) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeader) {
        return std::nullopt;
    }
    OwnershipRecord record;
    std::uint64_t files = 0;
    while (std::getline(lines, line)) {
        if (line.rfind(kPackagePrefix, 0) == 0) {
            const std::string name = line.substr(sizeof(kPackagePrefix) - 1);
            if (!IsPackageName(name) || record.FilesOf(name) != nullptr) {
                return std::nullopt;
            }
            record.packages_.push_back({name, {}});
            continue;
        }
        const auto space = line.find(' ');
        // The first space ends the stamp, so names may hold spaces themselves. A file line before
        // the first package line has no owner and is refused; exactly maxFiles files still pass.
        if (record.packages_.empty() || space == std::string::npos || ++files > maxFiles) {
            return std::nullopt;
        }
        const auto stamp = FileStamp::FromText(line.substr(0, space));
        const std::string name = line.substr(space + 1);
        // A name is taken only when InstalledEntryName leaves it as it is: a spelling it would
        // change is refused, not corrected.
        if (!stamp || InstalledEntryName(name) != name) {
            return std::nullopt;
        }
        record.packages_.back().files.push_back({name, *stamp});
    }
    return record;
}

std::string OwnershipRecord::Serialize() const {
    std::string text = std::string(kHeader) + "\n";
    for (const Package& package : packages_) {
        text += kPackagePrefix + package.name + "\n";
        for (const File& file : package.files) {
            text += file.stamp.ToText() + " " + file.name + "\n";
        }
    }
    return text;
}

OwnershipRecord OwnershipRecord::Read(const platform::FilePath& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    std::string text;
    char chunk[1 << 16];
    // The last read usually falls short of a full chunk and fails, yet gcount still tells how many
    // bytes came, so they are kept.
    while (file.read(chunk, sizeof(chunk)) || file.gcount() > 0) {
        text.append(chunk, static_cast<std::size_t>(file.gcount()));
        if (text.size() > kMaxRecordBytes) {
            return {};
        }
    }
    return Parse(text, kMaxFiles).value_or(OwnershipRecord{});
}

// A package recorded with no files gives an empty list, not nullptr. The pointer holds only until
// packages_ changes, as adding a package may move the elements.
const std::vector<OwnershipRecord::File>* OwnershipRecord::FilesOf(
    const std::string& package) const {
    for (const Package& known : packages_) {
        if (platform::EqualsIgnoringAsciiCase(known.name, package)) {
            return &known.files;
        }
    }
    return nullptr;
}

void OwnershipRecord::Set(const std::string& package, std::vector<File> files) {
    for (Package& known : packages_) {
        if (platform::EqualsIgnoringAsciiCase(known.name, package)) {
            // The name keeps the spelling it was first recorded under.
            known.files = std::move(files);
            return;
        }
    }
    packages_.push_back({package, std::move(files)});
}
