#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "install/PackageManifest.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"

// Hands the patch's bytes to the sink it is given, chunk by chunk; false
// when they could not all be read, or the sink refused them.
using PatchSource =
    std::function<bool(const std::function<bool(const char* data, std::size_t size)>& sink)>;

enum class PatchOutcome {
    Applied,
    // The file at base is missing, or not the size and SHA-256 the patch
    // was made against.
    BaseMismatch,
    // The patch is damaged or hostile, its result is not the size and
    // SHA-256 it names, or the output could not be written.
    Failed,
    // An I/O error met the base or the result where they are mapped (a
    // profile on a share that went away, a bad sector): not this package's
    // fault, and the full package may still install.
    Unreadable,
};

// Applies patch (zstd's patch-from, base as the prefix) to the file at base,
// into output: a new, empty file that nobody else writes. The base is
// mapped and the output written through a mapping, so the process's own
// memory stays small whatever the sizes; the output is complete and checked
// when Applied.
PatchOutcome ApplyDeltaPatch(const FilePatch& patch, const platform::FilePath& base,
                             platform::OutputFile& output, const PatchSource& source);
