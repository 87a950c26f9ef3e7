#pragma once

#include <optional>
#include <string>
#include <vector>

// The record kRevertedRecordName in the install directory: the releases
// put back after their first start failed on this machine, a line each,
// "VERSION WHY". A later run offered one of them installs nothing; a newer
// release installs as usual.
namespace reverted_releases {

struct Reverted {
    std::string version;
    std::string why;  // how the start failed, as the log said it
};

// Every release recorded; none when there is no record or it is damaged.
std::vector<Reverted> Read(const std::string& installDir);
// The releases a record's text names; a line without a version names none.
std::vector<Reverted> Parse(const std::string& text);
std::optional<Reverted> Find(const std::string& installDir, const std::string& version);

// Adds version (a plain name, no blank) to the record, replaced whole.
bool Add(const std::string& installDir, const std::string& version, const std::string& why);

}  // namespace reverted_releases
