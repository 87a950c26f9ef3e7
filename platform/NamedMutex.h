#pragma once

#include <cstdint>
#include <string>

namespace platform {

// A system-wide named mutex used only for its existence: the name is claimed
// while some process holds a handle to it and is free again once every
// holder has closed it or ended. Never waited on or acquired.
class NamedMutex {
public:
    NamedMutex() = default;
    ~NamedMutex() { Close(); }
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    enum class Outcome { Created, AlreadyExists, Failed };

    // CreateMutexA(default security, not owned, name) on Windows: the handle
    // is kept whether the mutex is new or existed already.
    Outcome Create(const std::string& name);
    void Close();
    bool IsOpen() const { return handle_ != kInvalid; }

private:
    static constexpr std::intptr_t kInvalid = 0;
    // A HANDLE on Windows (null when none); on POSIX a socket descriptor + 1.
    std::intptr_t handle_ = kInvalid;
};

}  // namespace platform
