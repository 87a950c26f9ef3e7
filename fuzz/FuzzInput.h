#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

// What the fuzz targets share: the input as text, and a folder of their own
// for the inputs that are files.
namespace fuzzing {

inline std::string Text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// A folder of this process's own, made on first use and emptied by the
// caller as needed; it outlives every input.
const std::filesystem::path& Sandbox();

// Writes bytes to name in the sandbox and gives its path.
std::string WriteSandboxFile(const std::string& name, const std::string& bytes);

}  // namespace fuzzing
