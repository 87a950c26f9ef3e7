#pragma once

#include <string>
#include <utility>
#include <vector>

// The progress record update.ini in the install directory: one section per
// installed package, named by the package, whose key "MD5" holds the digest
// text of the package's file name. Later runs skip what it lists.
namespace progress_record {

std::string PathIn(const std::string& installDir);

// Records that package name with this digest is installed; an earlier
// digest of the same name is replaced.
bool Record(const std::string& recordPath, const std::string& name, const std::string& digest);

}  // namespace progress_record

// (section name in lower case, its "MD5" value) for each section of the
// progress record at iniPath, in file order; empty when there is no file.
std::vector<std::pair<std::string, std::string>> ReadInstalledPackages(const std::string& iniPath);
