#include "wire/ReleaseManifest.h"

#include <algorithm>
#include <set>
#include <sstream>

#include "encoding/Hex.h"
#include "wire/PackageReport.h"
#include "wire/SignedText.h"
#include "wire/UtcTime.h"

namespace {

constexpr std::size_t kSha256Bytes = 32;
constexpr char kZip[] = ".zip";
constexpr char kHttps[] = "https://";
// Longer than any origin and folder a vendor names.
constexpr std::size_t kLongestHost = 1024;

// The words of a line, split at single spaces; an empty word (two spaces,
// a space at either end) makes the line malformed.
std::optional<std::vector<std::string>> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (true) {
        const auto end = line.find(' ', start);
        words.push_back(line.substr(start, end == std::string::npos ? end : end - start));
        if (words.back().empty()) {
            return std::nullopt;
        }
        if (end == std::string::npos) {
            return words;
        }
        start = end + 1;
    }
}

// A decimal number without sign or leading zero (but "0" itself).
std::optional<std::uint64_t> ReadNumber(const std::string& text) {
    if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0') ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::stoull(text);
}

bool IsPackageFileName(const std::string& name) {
    const std::string zip = kZip;
    return IsPlainReportName(name) && name.size() > zip.size() &&
           name.compare(name.size() - zip.size(), zip.size(), zip) == 0;
}

bool IsHost(const std::string& host) {
    const std::string https = kHttps;
    return host.size() > https.size() && host.size() <= kLongestHost &&
           host.compare(0, https.size(), https) == 0 && host.back() == '/' &&
           std::all_of(host.begin(), host.end(),
                       [](char c) { return c > ' ' && c < 0x7F && c != '#' && c != '?'; });
}

class Reader {
public:
    explicit Reader(std::string& problem) : problem_(problem) {}

    bool Fail(const std::string& why) {
        problem_ = why;
        return false;
    }

    // "KEY VALUE" at the line the fixed order asks for.
    bool Fixed(std::istringstream& lines, const char* key, std::string& value) {
        std::string line;
        if (!std::getline(lines, line)) {
            return Fail(std::string("no \"") + key + "\" line");
        }
        const std::string prefix = std::string(key) + " ";
        if (line.compare(0, prefix.size(), prefix) != 0 || line.size() == prefix.size()) {
            return Fail(std::string("\"") + key + " VALUE\" expected, not \"" + line + "\"");
        }
        value = line.substr(prefix.size());
        return true;
    }

    bool File(const std::vector<std::string>& words, ReleaseManifest& manifest) {
        const bool delta = words[0] == "delta";
        if (words.size() != (delta ? 5u : 4u)) {
            return Fail("\"" + words[0] + "\" takes NAME SIZE SHA256" + (delta ? " FULL" : ""));
        }
        ReleaseFile file;
        file.name = words[1];
        const auto size = ReadNumber(words[2]);
        file.sha256 = words[3];
        if (delta) {
            file.fullPackage = words[4];
        }
        if (!IsPackageFileName(file.name) || (delta && !IsPackageFileName(file.fullPackage))) {
            return Fail("\"" + file.name + "\" is no package file name");
        }
        if (!size || !IsLowercaseHex(file.sha256, kSha256Bytes)) {
            return Fail(file.name + ": a size and a SHA-256 in lowercase hex expected");
        }
        if (!names_.insert(file.name).second) {
            return Fail(file.name + " is listed twice");
        }
        if (manifest.files.size() == kMaxReleaseFiles) {
            return Fail("more than " + std::to_string(kMaxReleaseFiles) + " files");
        }
        file.size = *size;
        manifest.files.push_back(std::move(file));
        return true;
    }

    bool List(const std::vector<std::string>& words,
              std::map<std::string, std::vector<std::string>>& lists) {
        if (words.size() < 2 || !IsPlainReportName(words[1])) {
            return Fail("\"" + words[0] + "\" takes an installed version, then file names");
        }
        if (lists.count(words[1]) != 0) {
            return Fail("\"" + words[0] + " " + words[1] + "\" is given twice");
        }
        lists[words[1]].assign(words.begin() + 2, words.end());
        return true;
    }

private:
    std::string& problem_;
    std::set<std::string> names_;
};

// Every listed name a file of the release: a delta's full package a full
// package, and only deltas in a delta chain.
bool ListsNameFiles(const ReleaseManifest& manifest, std::string& problem) {
    for (const ReleaseFile& file : manifest.files) {
        const ReleaseFile* full = manifest.Find(file.fullPackage);
        if (file.IsDelta() && (full == nullptr || full->IsDelta())) {
            problem = file.name + " stands for " + file.fullPackage + ", no full package of it";
            return false;
        }
    }
    for (const auto* lists : {&manifest.offers, &manifest.deltas}) {
        for (const auto& [version, names] : *lists) {
            for (const std::string& name : names) {
                const ReleaseFile* file = manifest.Find(name);
                if (file == nullptr || (lists == &manifest.deltas && !file->IsDelta())) {
                    problem = version + " is offered " + name + ", which is no " +
                              (lists == &manifest.deltas ? "delta " : "") + "file of the release";
                    return false;
                }
            }
        }
    }
    return true;
}

void WriteList(std::ostringstream& text, const char* key,
               const std::map<std::string, std::vector<std::string>>& lists) {
    for (const auto& [version, names] : lists) {
        text << key << " " << version;
        for (const std::string& name : names) {
            text << " " << name;
        }
        text << "\n";
    }
}

}  // namespace

const ReleaseFile* ReleaseManifest::Find(const std::string& name) const {
    const auto file = std::find_if(files.begin(), files.end(),
                                   [&name](const ReleaseFile& f) { return f.name == name; });
    return file == files.end() ? nullptr : &*file;
}

const std::vector<std::string>& ReleaseManifest::OfferFor(
    const std::string& installedVersion) const {
    static const std::vector<std::string> kNone;
    auto offer = offers.find(installedVersion);
    if (offer == offers.end()) {
        offer = offers.find(kDefaultOffer);
    }
    return offer == offers.end() ? kNone : offer->second;
}

std::string SerializeReleaseManifest(const ReleaseManifest& manifest) {
    std::ostringstream text;
    text << kReleaseManifestFirstLine << "\n"
         << "edition " << manifest.edition << "\n"
         << "version " << manifest.version << "\n"
         << "sequence " << manifest.sequence << "\n"
         << "expires " << FormatUtcTime(manifest.expires) << "\n";
    if (manifest.rollback) {
        text << "rollback\n";
    }
    for (const std::string& host : manifest.hosts) {
        text << "host " << host << "\n";
    }
    for (const ReleaseFile& file : manifest.files) {
        text << (file.IsDelta() ? "delta " : "package ") << file.name << " " << file.size << " "
             << file.sha256 << (file.IsDelta() ? " " + file.fullPackage : "") << "\n";
    }
    WriteList(text, "offer", manifest.offers);
    WriteList(text, "deltas", manifest.deltas);
    return text.str();
}

std::optional<ReleaseManifest> ParseReleaseManifest(const std::string& body, std::string& problem) {
    std::istringstream lines(body);
    std::string line, sequence, expires;
    ReleaseManifest manifest;
    Reader reader(problem);
    if (!std::getline(lines, line) || line != kReleaseManifestFirstLine) {
        problem = std::string("not a release manifest: its first line is not \"") +
                  kReleaseManifestFirstLine + "\"";
        return std::nullopt;
    }
    if (!reader.Fixed(lines, "edition", manifest.edition) ||
        !reader.Fixed(lines, "version", manifest.version) ||
        !reader.Fixed(lines, "sequence", sequence) || !reader.Fixed(lines, "expires", expires)) {
        return std::nullopt;
    }
    const auto number = ReadNumber(sequence);
    const auto time = ParseUtcTime(expires);
    if (!IsPlainReportName(manifest.edition) || !IsPlainReportName(manifest.version) || !number ||
        !time) {
        problem = "the edition, version, sequence or expiry is out of form";
        return std::nullopt;
    }
    manifest.sequence = *number;
    manifest.expires = *time;
    while (std::getline(lines, line)) {
        const auto words = Words(line);
        if (!words) {
            problem = "a line with an empty word: \"" + line + "\"";
            return std::nullopt;
        }
        const std::string& key = (*words)[0];
        bool read = true;
        if (key == "rollback" && words->size() == 1 && !manifest.rollback) {
            manifest.rollback = true;
        } else if (key == "host" && words->size() == 2 && IsHost((*words)[1]) &&
                   manifest.hosts.size() < kMaxReleaseHosts) {
            manifest.hosts.push_back((*words)[1]);
        } else if (key == "package" || key == "delta") {
            read = reader.File(*words, manifest);
        } else if (key == "offer") {
            read = reader.List(*words, manifest.offers);
        } else if (key == "deltas") {
            read = reader.List(*words, manifest.deltas);
        } else {
            problem = "a line a release manifest does not have: \"" + line + "\"";
            return std::nullopt;
        }
        if (!read) {
            return std::nullopt;
        }
    }
    if (!ListsNameFiles(manifest, problem)) {
        return std::nullopt;
    }
    return manifest;
}

std::optional<ReleaseManifest> OpenReleaseManifest(const std::string& text,
                                                   const std::vector<std::string>& packageKeys,
                                                   std::string& problem) {
    const auto body = signed_text::Open(text, packageKeys);
    if (!body) {
        problem = "its signature is not the vendor's";
        return std::nullopt;
    }
    return ParseReleaseManifest(*body, problem);
}
