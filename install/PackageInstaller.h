#pragma once

#include <cstdint>
#include <string>

class InstallTransaction;

// What a package may hold; beyond it the package fails.
struct PackageLimits {
    std::uint64_t maxEntries = 100000;
    // All entries together, unpacked, nested archives counted as well: a few
    // megabytes that expand to more than this (or than the disk holds) are
    // refused before anything is written.
    std::uint64_t maxUnpackedBytes = std::uint64_t{64} << 30;
    // Nested archives are read from memory while together they fit in this
    // much; the others through scratch files. Small enough that a package
    // of one large nested archive needs little more memory than a plain
    // one, large enough for thousands of small ones.
    std::uint64_t nestedMemoryBudget = std::uint64_t{16} << 20;
};

// What StagePackage came to.
struct StageOutcome {
    enum class Result {
        Staged,
        Refused,
        // It would fit within the limits, but not into the disk's free space.
        NoSpace,
        // A delta package whose patches do not fit the installed files, or
        // whose bases could not be read: nothing was moved, and fullPackage
        // names what to install instead.
        BaseMismatch,
    };
    Result result = Result::Refused;
    // The manifest's full package (a URL relative to the package's own);
    // empty unless the package is a delta.
    std::string fullPackage;

    explicit operator bool() const { return result == Result::Staged; }
};

// Unpacks every entry of the ZIP package at archivePath, archives nested one
// level included, into the transaction's staging folder, each one checked:
// its CRC and size, a supported method, not encrypted, a name it may carry
// (see InstalledEntryName); and stages the removals that its manifest names
// (see PackageManifest.h), which must be readable and valid too; a patch
// is applied to the installed file of its name and checked. Refused at the
// first entry or patch that fails, or when the archive cannot be opened,
// not every entry it lists can be read, it lists none, or it is larger than
// the limits or the free space.
StageOutcome StagePackage(const std::string& archivePath, InstallTransaction& transaction,
                          const PackageLimits& limits = {});

// Installs the package at archivePath over targetDir as one step: true when
// every entry is in place; false when nothing changed.
bool InstallPackage(const std::string& archivePath, const std::string& targetDir);
