#pragma once

#include <optional>
#include <string>

// The release record kReleaseRecordName in the install directory: the
// signed manifest of the release this installation installed or confirmed
// last, as the service served it. Its sequence is the lowest an update may
// carry; an install transaction replaces it (StageReleaseRecord), with
// update.ini when a package brings it.
namespace release_record {

// The record's text; nullopt when there is none, or it cannot be read.
std::optional<std::string> Read(const std::string& installDir);

}  // namespace release_record
