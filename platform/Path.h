#pragma once

#include <string>

namespace platform {

// The separator that the system's paths use; the core joins paths with it.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The path up to, not including, its last separator; the whole path when it
// has none.
inline std::string DirectoryPart(const std::string& path) {
    const auto cut = path.rfind(kPathSeparator);
    return cut == std::string::npos ? path : path.substr(0, cut);
}

}  // namespace platform
