#pragma once

#include <string>

// The version that stands for "no client installed".
inline constexpr char kFallbackVersion[] = "1.101";

// The ProductVersion of the executable at path, from its Chinese (PRC),
// Unicode string table only; kFallbackVersion when none can be read. An
// empty ProductVersion gives an empty string.
std::string GetProductVersion(const std::string& path);

namespace install {

// True when a process named exeName (byte for byte) runs from clientExePath.
bool IsClientRunning(const std::string& exeName, const std::string& clientExePath);

}  // namespace install
