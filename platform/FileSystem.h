#pragma once

#include <string>

namespace platform {

// The current user's roaming application-data folder (CSIDL_APPDATA on
// Windows, the XDG data folder on POSIX); empty when it cannot be had.
std::string GetRoamingAppDataDirectory();

bool DirectoryExists(const std::string& path);

// Creates one directory level with default security; false when it fails.
bool CreateOneDirectory(const std::string& path);

// Deletes a file; false when it fails.
bool DeleteFileAt(const std::string& path);

}  // namespace platform
