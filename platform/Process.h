#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// True when some running process has the executable file name exeName and
// modulePath as the full path of its image, compared as the system compares
// file names (on Windows ignoring case, on POSIX byte for byte). Reading the
// image's name needs only the limited query right. A process that cannot be
// inspected does not count; a failed enumeration gives false. Every handle
// is closed before it returns.
bool IsProcessRunningFrom(const std::string& exeName, const std::string& modulePath);

// Why a start failed, in words ("a sharing violation"), and whether it may
// pass: the file held or out of sight for a moment, as a scanner does it (a
// sharing or lock violation, access denied, not found; on POSIX also a
// file still open for writing).
struct StartFailure {
    bool mayPass = false;
    std::string description;
};

// Starts application and does not wait for it. On Windows commandLine is
// handed to CreateProcessA as it is (no security attributes, no inherited
// handles, normal priority, the updater's environment and directory); on
// POSIX the process gets application and the blank-separated words of
// commandLine as its arguments. False when it cannot be started, and then
// failure, when given, says why.
bool StartProcess(const std::string& application, const std::string& commandLine,
                  StartFailure* failure = nullptr);

// How a watched process ended.
struct ProcessEnd {
    // The exit code on Windows, where a crash ends a process with its
    // exception's status; on POSIX the exit status, or the signal that
    // ended it.
    std::uint32_t status = 0;
    bool signalled = false;  // POSIX only
    // A status that only a crash or a failed start gives: an access
    // violation, a stack buffer overrun, an illegal instruction, a DLL that
    // is not found, and the like (a fatal signal on POSIX).
    bool crashed = false;
    // "status 0xC0000005 (an access violation)", "signal 11", "exit code 0".
    std::string description;
};

// A process started as StartProcess starts it, whose end the caller waits
// for; its handle is closed when this goes.
class WatchedProcess {
public:
    virtual ~WatchedProcess() = default;
    // Blocks, without polling, until the process ends or timeout passes;
    // nullopt while it runs.
    virtual std::optional<ProcessEnd> WaitForEnd(std::chrono::milliseconds timeout) = 0;
};

// nullptr when it cannot be started, and then failure, when given, says why.
std::unique_ptr<WatchedProcess> StartWatchedProcess(const std::string& application,
                                                    const std::string& commandLine,
                                                    StartFailure* failure = nullptr);

}  // namespace platform
