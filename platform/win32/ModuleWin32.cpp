/*
 * Asks Windows for the path of the running program's own executable.
 */
#include "platform/Module.h"

#include <windows.h>

namespace platform {

std::string GetModuleFilePath() {
    char path[MAX_PATH + 1] = {};
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

}  // namespace platform
