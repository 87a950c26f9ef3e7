#pragma once

#include <optional>
#include <string>

// The release record kReleaseRecordName in the install directory: the
// signed manifest of the release this installation installed or confirmed
// last, as the service served it. Its sequence is the lowest an update may
// carry; a package's install replaces it in the same transaction as
// update.ini.
namespace release_record {

// The record's text; nullopt when there is none, or it cannot be read.
std::optional<std::string> Read(const std::string& installDir);

// Replaces the record in one step: a reader sees the old one or the new.
bool Replace(const std::string& installDir, const std::string& signedManifest);

}  // namespace release_record
