/*
 * Holds an flock lock for as long as the descriptor in handle_ stays open. Closing it frees the
 * lock, so it also ends with the process; the file itself stays behind.
 */
#include "platform/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

LockFile::Outcome LockFile::Take(const FilePath& path) {
    Release();
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        return Outcome::Failed;
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(descriptor);
        return error == EWOULDBLOCK ? Outcome::HeldElsewhere : Outcome::Failed;
    }
    handle_ = descriptor;
    return Outcome::Taken;
}

void LockFile::Release() {
    if (IsHeld()) {
        ::close(static_cast<int>(handle_));
        handle_ = kInvalid;
    }
}

}  // namespace platform
