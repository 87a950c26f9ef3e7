#include "install/ClientInspection.h"

#include "app/UpdateContext.h"
#include "platform/Process.h"
#include "platform/VersionResource.h"

namespace {

constexpr char kProductVersionQuery[] = "\\StringFileInfo\\080404b0\\ProductVersion";

}  // namespace

std::string GetProductVersion(const std::string& path) {
    return platform::QueryVersionString(path, kProductVersionQuery).value_or(kFallbackVersion);
}

bool UpdateContext::IsClientRunning(const std::string& exeName) const {
    return platform::IsProcessRunningFrom(exeName, clientExePath);
}
