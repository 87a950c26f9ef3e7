#pragma once

#include <optional>
#include <string>

#include "platform/FileSystem.h"

// A short text an installation keeps for itself in the install directory
// (its place in rollouts, its id), written whole or not at all.
namespace kept_text {

// What the file holds: nothing yet, or its text; longer than maxBytes, a
// text that cannot be the file's (so that it is replaced).
struct Kept {
    bool exists = false;
    std::optional<std::string> text;
};
Kept Read(const platform::FilePath& path, std::size_t maxBytes);

// Writes text beside path, then moves it in: over a damaged file (replace),
// or only where none is yet, so that a text another run kept stays.
bool Keep(const platform::FilePath& path, const std::string& text, bool replace);

}  // namespace kept_text
