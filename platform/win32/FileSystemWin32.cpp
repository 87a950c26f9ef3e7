#include "platform/FileSystem.h"

#include <windows.h>

#include <shlobj.h>

namespace platform {

std::string GetRoamingAppDataDirectory() {
    char path[MAX_PATH + 1] = {};
    ::SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path);
    return path;
}

bool DirectoryExists(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateOneDirectory(const std::string& path) {
    return ::CreateDirectoryA(path.c_str(), nullptr) != FALSE;
}

bool DeleteFileAt(const std::string& path) {
    return ::DeleteFileA(path.c_str()) != FALSE;
}

}  // namespace platform
