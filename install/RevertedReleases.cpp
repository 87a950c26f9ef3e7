/*
 * Keeps a text record with one release per line, the version up to the first blank and the reason
 * after it. Add rewrites the record from what Read returns, so both depend on the same format: a
 * blank or line break may not occur in a version, and a reason must fit on one line.
 */
#include "install/RevertedReleases.h"

#include <sstream>

#include "install/EntryName.h"
#include "install/KeptText.h"
#include "platform/Path.h"

namespace reverted_releases {

namespace {

constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::size_t kMaxVersionBytes = 200;

platform::FilePath RecordPath(const std::string& installDir) {
    return platform::PathFromAnsi(installDir + platform::kPathSeparator + kRevertedRecordName);
}

}  // namespace

std::vector<Reverted> Read(const std::string& installDir) {
    const kept_text::Kept kept = kept_text::Read(RecordPath(installDir), kMaxRecordBytes);
    return kept.text ? Parse(*kept.text) : std::vector<Reverted>();
}

std::vector<Reverted> Parse(const std::string& text) {
    std::vector<Reverted> releases;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto blank = line.find(' ');
        // "1.4 client exited" gives version "1.4" and why "client exited"; "1.4" alone gives an
        // empty why; a line that starts with a blank is skipped.
        if (blank != 0 && !line.empty()) {
            releases.push_back({line.substr(0, blank), blank == std::string::npos
                                                           ? std::string()
                                                           : line.substr(blank + 1)});
        }
    }
    return releases;
}

std::optional<Reverted> Find(const std::string& installDir, const std::string& version) {
    for (const Reverted& release : Read(installDir)) {
        if (release.version == version) {
            return release;
        }
    }
    return std::nullopt;
}

bool Add(const std::string& installDir, const std::string& version, const std::string& why) {
    if (version.empty() || version.size() > kMaxVersionBytes ||
        version.find_first_of(" \r\n") != std::string::npos) {
        return false;
    }
    std::string text;
    for (const Reverted& release : Read(installDir)) {
        // The version's earlier line is dropped, so it appears once, at the end with the newest
        // reason: adding A to A, B leaves B, A.
        if (release.version != version) {
            text += release.version + " " + release.why + "\n";
        }
    }
    std::string reason = why;
    // A line break left in the reason would make Parse read the rest of it as another release.
    for (char& c : reason) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    text += version + " " + reason + "\n";
    // The limit is the one Read uses. A text beyond it is not written, and the record on disk
    // stays as it was.
    return text.size() <= kMaxRecordBytes &&
           kept_text::Keep(RecordPath(installDir), text, /*replace=*/true);
}

}  // namespace reverted_releases
