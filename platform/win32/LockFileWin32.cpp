/*
 * Holds a lock by keeping a hidden file open with no sharing. Take lets go of a former lock first,
 * and closing the handle, in Release or when the process ends, makes the system delete the file.
 */
#include "platform/LockFile.h"

#include <windows.h>

#include "platform/win32/TransientRetry.h"

namespace platform {

LockFile::Outcome LockFile::Take(const FilePath& path) {
    Release();
    const HANDLE file = ::CreateFileW(
        win32::SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
        OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // Share mode 0 makes a second open fail with one of these.
        return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION
                   ? Outcome::HeldElsewhere
                   : Outcome::Failed;
    }
    handle_ = reinterpret_cast<std::intptr_t>(file);
    return Outcome::Taken;
}

void LockFile::Release() {
    if (IsHeld()) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = kInvalid;
    }
}

}  // namespace platform
