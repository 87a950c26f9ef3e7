/*
 * Answers whether the client runs and which version it has, each through one platform call.
 */
#include "install/ClientInspection.h"

#include "platform/Process.h"
#include "platform/VersionResource.h"

namespace {

// Language 0x0804 and code page 0x04b0 (1200, Unicode) select the string table.
constexpr char kProductVersionQuery[] = "\\StringFileInfo\\080404b0\\ProductVersion";

}  // namespace

std::string GetProductVersion(const std::string& path) {
    return platform::QueryVersionString(path, kProductVersionQuery).value_or(kFallbackVersion);
}

bool install::IsClientRunning(const std::string& exeName, const std::string& clientExePath) {
    return platform::IsProcessRunningFrom(exeName, clientExePath);
}
