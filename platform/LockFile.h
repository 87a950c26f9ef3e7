#pragma once

#include <cstdint>
#include <string>

#include "platform/FileSystem.h"

namespace platform {

// An exclusive lock on a file, held while the object lives: the claim of
// one run on a folder that other sessions or other machines may share (a
// roaming folder on a network share, a second remote-desktop session),
// which a named mutex does not reach. On Windows the file is opened with no
// sharing at all and goes with the last handle; on POSIX it is flock()ed.
class LockFile {
public:
    LockFile() = default;
    ~LockFile() { Release(); }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    enum class Outcome { Taken, HeldElsewhere, Failed };

    Outcome Take(const FilePath& path);
    void Release();
    bool IsHeld() const { return handle_ != kInvalid; }

private:
    static constexpr std::intptr_t kInvalid = -1;
    // A HANDLE on Windows, a file descriptor on POSIX.
    std::intptr_t handle_ = kInvalid;
};

}  // namespace platform
