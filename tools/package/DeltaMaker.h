#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tools/common/CommandLine.h"
#include "tools/package/PackageZip.h"

// What a package holds against the release before: the files it removes,
// and for a delta, the patches against the release before's files. Every
// problem ends the tool through its command line.

// The files of previous that current lacks, in any case, as Windows
// compares names; each must be one the updater may remove.
std::vector<std::string> DroppedFiles(const CommandLine& options, const PackageFiles& current,
                                      const std::filesystem::path& previous);

// A delta of files against previous, file by file, names compared as
// Windows compares them: new files whole, changed ones as zstd patches
// unless whole is smaller, unchanged ones left out.
PackageContents MakeDelta(const CommandLine& options, const PackageFiles& files,
                          const std::filesystem::path& previous);

// The full package that a delta falls back on, checked: one of this name,
// whose file is what its name says, and which holds exactly files, byte for
// byte. Its file name.
std::string CheckFullPackage(const CommandLine& options, const std::string& name,
                             const std::filesystem::path& full, const PackageFiles& files);
