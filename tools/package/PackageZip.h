#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "install/PackageManifest.h"
#include "tools/common/CommandLine.h"

// The ZIP file of a package, written so that the same contents always give
// the same bytes: entries in name order, with a fixed time, deflated (a
// patch stored, as it is compressed already), names beyond ASCII flagged
// UTF-8, ZIP64 where an entry needs it.

// A folder's files as a package holds them: stored name ("/"-separated,
// relative to the folder) and the file.
using PackageFiles = std::vector<std::pair<std::string, std::filesystem::path>>;

// What goes into a package: the files to send whole, patches by name (a
// delta's), and the manifest, written when it says anything.
struct PackageContents {
    PackageFiles wholeFiles;
    std::map<std::string, std::string> patches;
    PackageManifest manifest;
};

// The regular files below input with their stored names, in name order.
PackageFiles ListFiles(const std::filesystem::path& input);

// Writes contents to path; a failure removes what was written and ends the
// tool through its command line.
void WritePackageZip(const CommandLine& options, const std::filesystem::path& path,
                     const PackageContents& contents);
