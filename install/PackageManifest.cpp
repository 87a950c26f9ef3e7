/*
 * Reads a package manifest's text into a PackageManifest and writes one back as text. Parsing is
 * all or nothing: the header must come first, each later line goes by its prefix to one branch,
 * and the first line that does not fit refuses the whole text. The fields of a patch line are
 * taken off the front of one shared string, so the calls must keep the order of the fields.
 */
#include "install/PackageManifest.h"

#include <charconv>
#include <set>
#include <sstream>

#include "install/EntryName.h"
#include "install/InstalledPackages.h"
#include "wire/PackageName.h"

namespace {

constexpr char kHeader[] = "autoupdate manifest 1";
// The trailing space belongs to each prefix, so a line starting with "removed" is not taken for a
// removal.
constexpr char kRemove[] = "remove ";
constexpr char kPatch[] = "patch ";
constexpr char kFull[] = "full ";
constexpr std::size_t kSha256HexDigits = 64;

// Sets rest only on a match; a line shorter than prefix simply compares unequal.
bool StartsWith(const std::string& line, const char* prefix, std::string& rest) {
    const std::string_view head(prefix);
    if (line.compare(0, head.size(), head) != 0) {
        return false;
    }
    rest = line.substr(head.size());
    return true;
}

// Takes the next space-ended field off the front of text.
std::optional<std::string> TakeField(std::string& text) {
    const auto space = text.find(' ');
    // A field must be non-empty and have a space after it, so two spaces in a row are refused.
    if (space == std::string::npos || space == 0) {
        return std::nullopt;
    }
    std::string field = text.substr(0, space);
    text.erase(0, space + 1);
    return field;
}

std::optional<std::uint64_t> TakeSize(std::string& text) {
    const auto field = TakeField(text);
    std::uint64_t value = 0;
    // One spelling per number: "0" passes, "007" does not.
    if (!field || (field->size() > 1 && (*field)[0] == '0')) {
        return std::nullopt;
    }
    const auto [end, error] = std::from_chars(field->data(), field->data() + field->size(), value);
    // An overflowing value sets error; "12x" stops before the end of the field. Both are refused.
    if (error != std::errc() || end != field->data() + field->size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<std::string> TakeSha256(std::string& text) {
    auto field = TakeField(text);
    if (!field || field->size() != kSha256HexDigits ||
        field->find_first_not_of("0123456789abcdef") != std::string::npos) {
        return std::nullopt;
    }
    return field;
}

// patch BASESIZE BASESHA256 RESULTSIZE RESULTSHA256 NAME; the name last, as
// it may hold spaces.
std::optional<FilePatch> ParsePatch(std::string rest) {
    FilePatch patch;
    // A failed call does not stop the later ones, which then read whatever is left; the check
    // below refuses the line if any of them failed.
    const auto baseSize = TakeSize(rest);
    const auto baseSha256 = TakeSha256(rest);
    const auto resultSize = TakeSize(rest);
    const auto resultSha256 = TakeSha256(rest);
    const auto name = InstalledEntryName(rest);
    // A name that InstalledEntryName would change is refused, not rewritten.
    if (!baseSize || !baseSha256 || !resultSize || !resultSha256 || !name || *name != rest) {
        return std::nullopt;
    }
    return FilePatch{*name, *baseSize, *baseSha256, *resultSize, *resultSha256};
}

// A relative URL without spaces or controls, whose file name is a package
// name with an MD5, so that the full package is checked and recorded like
// any other.
bool IsFullPackageUrl(const std::string& url) {
    for (const char c : url) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and count
        // as controls.
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == '\\') {
            return false;
        }
    }
    // Without a slash, rfind gives npos, and npos + 1 is 0: the whole URL is the file name.
    const auto package = ParsePackageName(url.substr(url.rfind('/') + 1));
    return url.find(':') == std::string::npos && url.rfind("//", 0) != 0 && package &&
           IsMd5Text(package->digest);
}

}  // namespace

std::optional<PackageManifest> ParsePackageManifest(const std::string& text,
                                                    std::uint64_t maxNames) {
    std::istringstream lines(text);
    std::string line;
    // getline strips only the "\n", so a header ending in "\r\n" does not match.
    if (!std::getline(lines, line) || line != kHeader) {
        return std::nullopt;
    }
    PackageManifest manifest;
    std::set<std::string> removed;
    std::set<std::string> patched;
    while (std::getline(lines, line)) {
        std::string rest;
        if (StartsWith(line, kRemove, rest)) {
            const auto name = RemovedEntryName(rest);
            if (!name || manifest.removals.size() == maxNames) {
                return std::nullopt;
            }
            // A repeated removal is dropped, while a repeated patch below refuses the manifest.
            if (removed.insert(*name).second) {
                manifest.removals.push_back(*name);
            }
        } else if (StartsWith(line, kPatch, rest)) {
            auto patch = ParsePatch(rest);
            if (!patch || manifest.patches.size() == maxNames ||
                !patched.insert(patch->name).second) {
                return std::nullopt;
            }
            manifest.patches.push_back(std::move(*patch));
        } else if (StartsWith(line, kFull, rest)) {
            if (!manifest.fullPackage.empty() || !IsFullPackageUrl(rest)) {
                return std::nullopt;
            }
            manifest.fullPackage = rest;
        } else {
            return std::nullopt;
        }
    }
    // Checked after the loop, since the "full" line may come before or after the patches.
    if (!manifest.patches.empty() && manifest.fullPackage.empty()) {
        return std::nullopt;
    }
    return manifest;
}

// Checks nothing: patches without a fullPackage give text that ParsePackageManifest refuses.
std::string SerializePackageManifest(const PackageManifest& manifest) {
    std::string text = std::string(kHeader) + "\n";
    for (const std::string& name : manifest.removals) {
        text += kRemove + name + "\n";
    }
    for (const FilePatch& patch : manifest.patches) {
        text += kPatch + std::to_string(patch.baseSize) + " " + patch.baseSha256 + " " +
                std::to_string(patch.resultSize) + " " + patch.resultSha256 + " " + patch.name +
                "\n";
    }
    if (!manifest.fullPackage.empty()) {
        text += kFull + manifest.fullPackage + "\n";
    }
    return text;
}
