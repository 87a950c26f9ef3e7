/*
 * Reads and writes INI files through the Windows profile calls. The readers take a buffer size
 * from the caller, which bounds how much they can return, and the writer first asks
 * file_faults::Pass().
 */
#include "platform/Profile.h"

#include "platform/FileFaults.h"

#include <windows.h>

#include <vector>

namespace platform {

std::string ReadProfileValue(const std::string& path, const std::string& section,
                             const std::string& key, const std::string& defaultValue,
                             std::size_t bufferSize) {
    if (bufferSize == 0) {
        return {};
    }
    std::vector<char> buffer(bufferSize, '\0');
    ::GetPrivateProfileStringA(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(),
                               static_cast<DWORD>(bufferSize), path.c_str());
    // The copy stops at the first NUL, so a value is cut to at most bufferSize - 1 characters.
    return buffer.data();
}

std::vector<std::string> ReadProfileSectionNames(const std::string& path, std::size_t bufferSize) {
    std::vector<std::string> names;
    // Even an empty list needs room for its two NULs.
    if (bufferSize < 2) {
        return names;
    }
    std::vector<char> buffer(bufferSize, '\0');
    ::GetPrivateProfileSectionNamesA(buffer.data(), static_cast<DWORD>(bufferSize), path.c_str());
    // Names separated by NUL, the list ended by two NULs.
    for (const char* name = buffer.data(); *name != '\0' && name < buffer.data() + bufferSize;
         name += names.back().size() + 1) {
        // For "A", NUL, "BC", NUL, NUL the loop adds "A", steps 2 to "BC", steps 3 and stops at
        // the last NUL.
        names.emplace_back(name);
    }
    return names;
}

bool WriteProfileValue(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& value) {
    if (!file_faults::Pass()) {
        return false;
    }
    return ::WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(),
                                        path.c_str()) != FALSE;
}

}  // namespace platform
