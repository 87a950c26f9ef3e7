#pragma once

#include <string>

namespace platform {

// True when some running process has the executable file name exeName and
// modulePath as the full path of its image, compared as the system compares
// file names (on Windows ignoring case, on POSIX byte for byte). Reading the
// image's name needs only the limited query right. A process that cannot be
// inspected does not count; a failed enumeration gives false. Every handle
// is closed before it returns.
bool IsProcessRunningFrom(const std::string& exeName, const std::string& modulePath);

// Starts application and does not wait for it. On Windows commandLine is
// handed to CreateProcessA as it is (no security attributes, no inherited
// handles, normal priority, the updater's environment and directory); on
// POSIX the process gets application and the blank-separated words of
// commandLine as its arguments. False when it cannot be started.
bool StartProcess(const std::string& application, const std::string& commandLine);

}  // namespace platform
