#pragma once

#include <optional>
#include <string>

namespace platform {

// The string value at subBlock (such as
// "\StringFileInfo\080404b0\ProductVersion") of the version resource of the
// executable at path, in the ANSI code page, up to its NUL. nullopt when the
// file has no readable version resource or no such value.
std::optional<std::string> QueryVersionString(const std::string& path, const std::string& subBlock);

}  // namespace platform
