#pragma once

#include <string>

namespace platform {

// Full path of the running executable as the system reports it. On Windows it
// is read into a 260-character buffer, so a longer path comes back cut.
std::string GetModuleFilePath();

}  // namespace platform
