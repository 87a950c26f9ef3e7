#pragma once

#include <optional>
#include <string>

// A package file name is name_digest.zip: the package name before the first
// "_", its digest text between that and the first ".zip". nullopt when the
// name lacks either, so that the package is never recorded.
struct PackageName {
    std::string name;
    std::string digest;
};
std::optional<PackageName> ParsePackageName(const std::string& fileName);

// Whether a digest text is an MD5 (32 hex digits, either case), which the
// package file itself can be checked against; other digest texts say
// nothing about the bytes.
bool IsMd5Text(const std::string& digest);

// The file name at the end of a package's download address.
std::string PackageFileName(const std::string& url);
