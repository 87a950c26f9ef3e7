#pragma once

#include <string>
#include <utility>
#include <vector>

#include "wire/PackageName.h"

// The record of installed packages, update.ini in the install directory (the
// progress record): one section per installed package, named by the
// package, whose key "MD5" holds the digest text of the package's file
// name. Later runs skip what it lists.
namespace installed_packages {

std::string PathIn(const std::string& installDir);

// Whether the package of fileName is installed according to entries (as
// ReadInstalledPackages gives them): the first entry whose section name
// equals the package name, ignoring ASCII case, decides, and it must record
// exactly the package's digest; an empty recorded digest matches nothing.
bool IsInstalled(const std::string& fileName,
                 const std::vector<std::pair<std::string, std::string>>& entries);

// Records that package name with this digest is installed; an earlier
// digest of the same name is replaced.
bool Record(const std::string& recordPath, const std::string& name, const std::string& digest);

}  // namespace installed_packages

// (section name in lower case, its "MD5" value) for each section of the
// progress record at iniPath, in file order; empty when there is no file.
std::vector<std::pair<std::string, std::string>> ReadInstalledPackages(const std::string& iniPath);
