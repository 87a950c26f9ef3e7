/*
 * Reads one string from a file's version resource: it loads the whole block into a local buffer,
 * looks up the named value there and returns a copy of it.
 */
#include "platform/VersionResource.h"

#include <windows.h>

#include <vector>

namespace platform {

std::optional<std::string> QueryVersionString(const std::string& path,
                                              const std::string& subBlock) {
    const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), nullptr);
    if (size == 0) {
        return std::nullopt;
    }
    // The extra zero byte ends the text inside the buffer even if the resource lacks a terminator.
    std::vector<char> buffer(size + 1, '\0');
    if (!::GetFileVersionInfoA(path.c_str(), 0, size, buffer.data())) {
        return std::nullopt;
    }
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueA(buffer.data(), subBlock.c_str(), &value, &length) || value == nullptr) {
        return std::nullopt;
    }
    // The text up to its NUL; the reported length is not used.
    return std::string(static_cast<const char*>(value));
}

}  // namespace platform
