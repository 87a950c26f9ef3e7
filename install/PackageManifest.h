#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a package says beside its files, in its top-level entry kManifestName
// (see EntryName.h), as lines of UTF-8 text:
//
//   autoupdate manifest 1
//   remove bin/old.dll
//   remove docs/dropped.txt
//
// Each "remove" names a file of the install directory that the release
// dropped; it is taken away with the package's files, into the backup, so
// that an undo puts it back.
struct PackageManifest {
    std::vector<std::string> removals;  // "/"-separated, each one once
};

// nullopt when text is not such a manifest: another header, a line of any
// other kind (what a later format asks for is never skipped), a name that
// RemovedEntryName refuses, or more than maxRemovals names.
std::optional<PackageManifest> ParsePackageManifest(const std::string& text,
                                                    std::uint64_t maxRemovals);

// The manifest's text; the packager writes it.
std::string SerializePackageManifest(const PackageManifest& manifest);
