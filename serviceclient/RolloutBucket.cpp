#include "serviceclient/RolloutBucket.h"

#include <fstream>
#include <random>

#include "install/EntryName.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace {

using platform::FilePath;

// The kept file is a few bytes; anything longer is not one.
constexpr std::size_t kMaxKeptBytes = 16;

// What the kept file holds: nothing yet, something that is not a place, or
// a place.
struct Kept {
    bool exists = false;
    std::optional<int> bucket;
};

Kept ReadKept(const FilePath& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        // Absent, or held: either way not to be replaced.
        return {};
    }
    char text[kMaxKeptBytes + 1];
    file.read(text, sizeof(text));
    const auto size = static_cast<std::size_t>(file.gcount());
    return {true,
            size > kMaxKeptBytes ? std::nullopt : ParseRolloutBucket(std::string(text, size))};
}

int Draw() {
    std::random_device device;
    return std::uniform_int_distribution<int>(0, kRolloutBuckets - 1)(device);
}

// Writes the number beside path, then moves it in: over a damaged file, or
// only where none is yet, so that a number another run kept stays.
bool Keep(const FilePath& path, int number, bool replace) {
    FilePath written = path;
    written += ".new" + std::to_string(std::random_device{}());
    {
        std::ofstream file(written, std::ios::binary | std::ios::trunc);
        file << number << "\r\n";
        if (!file.flush()) {
            platform::RemoveFile(written);
            return false;
        }
    }
    if (replace ? platform::ReplaceFileWith(written, path) : platform::MoveFileTo(written, path)) {
        return true;
    }
    platform::RemoveFile(written);
    return false;
}

}  // namespace

RolloutBucket SettleRolloutBucket(const std::string& installDir, std::optional<int> policyBucket) {
    if (policyBucket) {
        return {*policyBucket, "set by the organisation's policy"};
    }
    const FilePath path =
        platform::PathFromAnsi(installDir + platform::kPathSeparator + kRolloutBucketFileName);
    const Kept kept = ReadKept(path);
    if (kept.bucket) {
        return {*kept.bucket, std::string("kept in ") + kRolloutBucketFileName};
    }
    const int drawn = Draw();
    const bool written = Keep(path, drawn, kept.exists);
    // Another run may have kept its own first: the file has the last word.
    if (const auto now = ReadKept(path).bucket) {
        if (*now == drawn && written) {
            return {drawn, std::string("drawn and kept in ") + kRolloutBucketFileName};
        }
        return {*now, std::string("kept in ") + kRolloutBucketFileName + " by another run"};
    }
    return {drawn, std::string("drawn; ") + kRolloutBucketFileName + " could not be written"};
}
