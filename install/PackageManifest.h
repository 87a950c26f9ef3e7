#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A changed file that a delta package brings as a patch against the
// installed file (zstd's patch-from, the installed file as the prefix),
// in the package's entry of the same name. Digests are SHA-256, in 64
// lowercase hex digits.
struct FilePatch {
    std::string name;  // "/"-separated, as an entry names it
    std::uint64_t baseSize = 0;
    std::string baseSha256;
    std::uint64_t resultSize = 0;
    std::string resultSha256;

    bool operator==(const FilePatch&) const = default;
};

// What a package says beside its files, in its top-level entry kManifestName
// (see EntryName.h), as lines of UTF-8 text:
//
//   autoupdate manifest 1
//   remove bin/old.dll
//   patch 1048576 <base sha256> 1050000 <result sha256> bin/core.dll
//   full ../packages/data_<md5>.zip
//
// Each "remove" names a file of the install directory that the release
// dropped; it is taken away with the package's files, into the backup (or
// aside, when someone changed it since a package put it there), so that an
// undo puts it back. A delta package names the full package of the
// same release ("full", a URL relative to the delta's own, whose file name
// is name_md5.zip): it is recorded as that package, and installed instead
// when the installed files are not the patches' bases. A package with
// patches must name one.
struct PackageManifest {
    std::vector<std::string> removals;  // "/"-separated, each one once
    std::vector<FilePatch> patches;     // each name once
    std::string fullPackage;            // empty unless a delta

    bool operator==(const PackageManifest&) const = default;
};

// nullopt when text is not such a manifest: another header, a line of any
// other kind (what a later format asks for is never skipped), a name that
// RemovedEntryName refuses (a removal) or that is no clean entry name (a
// patch), more than maxNames removals or patches, or patches without a full
// package.
std::optional<PackageManifest> ParsePackageManifest(const std::string& text,
                                                    std::uint64_t maxNames);

// The manifest's text; the packager writes it.
std::string SerializePackageManifest(const PackageManifest& manifest);
