#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "install/FileStamp.h"
#include "platform/FileSystem.h"

// Which files each package put in place, with the stamp each had then: the
// updater's own record beside update.ini (whose format other tools read and
// stays as it is), kOwnershipRecordName in the install directory, replaced
// in the same transaction as update.ini. With it a package's next release
// takes away what its last one brought and this one lacks, whichever
// releases were skipped; and a file that no package put there, or that
// someone changed since, is moved aside rather than deleted.
//
//   autoupdate files 1
//   package client
//   1048576:crc32:89abcdef bin/core.dll
//   4096:sha256:<64 hex digits> MarlowBridge.exe
//
// Names are UTF-8, "/"-separated, as InstalledEntryName gives them.
class OwnershipRecord {
public:
    struct File {
        std::string name;
        FileStamp stamp;

        bool operator==(const File&) const = default;
    };
    struct Package {
        std::string name;
        std::vector<File> files;

        bool operator==(const Package&) const = default;
    };

    // nullopt when text is not such a record: another header, a line of any
    // other kind, a name that a package could not have installed, a package
    // named twice, or more than maxFiles files in all.
    static std::optional<OwnershipRecord> Parse(const std::string& text, std::uint64_t maxFiles);
    std::string Serialize() const;

    // The record at path; empty when there is none yet (an install of an
    // updater before it) or it cannot be read as one, so that nothing is
    // taken for a package's that is not known to be.
    static OwnershipRecord Read(const platform::FilePath& path);

    // The files of package (names compared ignoring ASCII case); nullptr
    // when none are recorded for it.
    const std::vector<File>* FilesOf(const std::string& package) const;
    // Replaces what package's record holds.
    void Set(const std::string& package, std::vector<File> files);
    const std::vector<Package>& packages() const { return packages_; }
    std::vector<Package>& packages() { return packages_; }

private:
    std::vector<Package> packages_;
};
