/*
 * Settles which rollout number an installation uses and where that number came from. A policy
 * number wins and no file is touched; otherwise the kept file is read, and a number is drawn and
 * written only when the file yields none. No lock spans the read and the write, so a failed write
 * is followed by a second read, and the unsaved draw is the last resort.
 */
#include "service/RolloutBucket.h"

#include <fstream>
#include <random>

#include "install/EntryName.h"
#include "platform/FileSystem.h"
#include "platform/Path.h"

namespace {

using platform::FilePath;

// The kept file is a few bytes; anything longer is not one.
constexpr std::size_t kMaxKeptBytes = 16;

std::optional<int> ReadKept(const FilePath& path) {
    std::ifstream file(path, std::ios::binary);
    char text[kMaxKeptBytes + 1];
    // Asking for one byte over the limit tells a file that is too long from one of exactly 16
    // bytes. A missing file reads as 0 bytes, which the parser refuses like damaged text.
    file.read(text, sizeof(text));
    const auto size = static_cast<std::size_t>(file.gcount());
    return size > kMaxKeptBytes ? std::nullopt : ParseRolloutBucket(std::string(text, size));
}

int Draw() {
    std::random_device device;
    return std::uniform_int_distribution<int>(0, kRolloutBuckets - 1)(device);
}

// Writes the number beside path, then moves it in: over a damaged file, or
// only where none is yet, so that a number another run kept stays.
bool Keep(const FilePath& path, int number, bool replace) {
    FilePath written = path;
    written += ".new" + std::to_string(Draw());
    {
        // The inner block closes the stream before the move, and the flush brings out a write
        // error while the kept file is still untouched.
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

std::optional<int> ParseRolloutBucket(const std::string& text) {
    std::size_t digits = 0;
    int number = 0;
    // Four digits at most keep number within 9999, so it cannot overflow. A fifth digit stays in
    // rest and refuses the text: "12345" leaves "5".
    while (digits < text.size() && digits < 4 && text[digits] >= '0' && text[digits] <= '9') {
        number = number * 10 + (text[digits] - '0');
        ++digits;
    }
    const std::string rest = text.substr(digits);
    if (digits == 0 || number >= kRolloutBuckets ||
        !(rest.empty() || rest == "\n" || rest == "\r\n")) {
        return std::nullopt;
    }
    return number;
}

RolloutBucket SettleRolloutBucket(const std::string& installDir, std::optional<int> policyBucket) {
    if (policyBucket) {
        return {*policyBucket, "set by the organisation's policy"};
    }
    const FilePath path =
        platform::PathFromAnsi(installDir + platform::kPathSeparator + kRolloutBucketFileName);
    if (const auto kept = ReadKept(path)) {
        return {*kept, std::string("kept in ") + kRolloutBucketFileName};
    }
    // ReadKept gives the same nothing for a missing and a damaged file; only the damaged one may
    // be overwritten.
    const bool damaged = platform::PathExists(path);
    const int drawn = Draw();
    if (Keep(path, drawn, damaged)) {
        return {drawn, std::string("drawn and kept in ") + kRolloutBucketFileName};
    }
    if (const auto kept = ReadKept(path)) {
        return {*kept, std::string("kept in ") + kRolloutBucketFileName + " by another run"};
    }
    return {drawn, std::string("drawn; ") + kRolloutBucketFileName + " could not be written"};
}
