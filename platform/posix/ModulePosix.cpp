/*
 * Finds the running program's path through the /proc/self/exe link; the result is empty when that
 * fails.
 */
#include "platform/Module.h"

#include <unistd.h>

#include <climits>

namespace platform {

std::string GetModuleFilePath() {
    char path[PATH_MAX + 1] = {};
    const ssize_t length = ::readlink("/proc/self/exe", path, PATH_MAX);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace platform
