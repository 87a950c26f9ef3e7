/*
 * Makes one temporary folder per process, on first use, and writes input files into it. Later
 * calls share that folder, so writing a name again replaces the earlier file.
 */
#include "FuzzInput.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace fuzzing {

const std::filesystem::path& Sandbox() {
    static const std::filesystem::path sandbox = [] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "autoupdate-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a sandbox folder");
        }
        // Anything that asks for the user's data folder finds the sandbox.
        ::setenv("XDG_DATA_HOME", pattern.c_str(), 1);
        return std::filesystem::path(pattern);
    }();
    return sandbox;
}

std::string WriteSandboxFile(const std::string& name, const std::string& bytes) {
    const std::string path = (Sandbox() / name).string();
    // The stream is a temporary, closed before the path is returned, so a reader finds the bytes
    // on file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

}  // namespace fuzzing
