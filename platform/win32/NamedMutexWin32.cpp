/*
 * Creates a named mutex without owning it, so that its mere existence is the signal.
 */
#include "platform/NamedMutex.h"

#include <windows.h>

namespace platform {

NamedMutex::Outcome NamedMutex::Create(const std::string& name) {
    Close();
    const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, name.c_str());
    // Read before any other call: an existing mutex still yields a valid handle, and only this
    // error tells.
    const DWORD error = ::GetLastError();
    handle_ = reinterpret_cast<std::intptr_t>(mutex);
    if (error == ERROR_ALREADY_EXISTS) {
        return Outcome::AlreadyExists;
    }
    return mutex != nullptr ? Outcome::Created : Outcome::Failed;
}

void NamedMutex::Close() {
    if (IsOpen()) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
        handle_ = kInvalid;
    }
}

}  // namespace platform
