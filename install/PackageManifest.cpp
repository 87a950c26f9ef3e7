#include "install/PackageManifest.h"

#include <set>
#include <sstream>

#include "install/EntryName.h"

namespace {

constexpr char kHeader[] = "autoupdate manifest 1";
constexpr char kRemove[] = "remove ";

}  // namespace

std::optional<PackageManifest> ParsePackageManifest(const std::string& text,
                                                    std::uint64_t maxRemovals) {
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kHeader) {
        return std::nullopt;
    }
    PackageManifest manifest;
    std::set<std::string> seen;
    while (std::getline(lines, line)) {
        if (line.rfind(kRemove, 0) != 0) {
            return std::nullopt;
        }
        const auto name = RemovedEntryName(line.substr(sizeof(kRemove) - 1));
        if (!name || manifest.removals.size() == maxRemovals) {
            return std::nullopt;
        }
        if (seen.insert(*name).second) {
            manifest.removals.push_back(*name);
        }
    }
    return manifest;
}

std::string SerializePackageManifest(const PackageManifest& manifest) {
    std::string text = std::string(kHeader) + "\n";
    for (const std::string& name : manifest.removals) {
        text += kRemove + name + "\n";
    }
    return text;
}
