#include "serviceclient/RolloutBucket.h"

#include <random>

#include "install/EntryName.h"
#include "install/KeptText.h"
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
    const auto kept = kept_text::Read(path, kMaxKeptBytes);
    return {kept.exists, kept.text ? ParseRolloutBucket(*kept.text) : std::nullopt};
}

int Draw() {
    std::random_device device;
    return std::uniform_int_distribution<int>(0, kRolloutBuckets - 1)(device);
}

bool Keep(const FilePath& path, int number, bool replace) {
    return kept_text::Keep(path, std::to_string(number) + "\r\n", replace);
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
