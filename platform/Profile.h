#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Reads [section] key of the private-profile (ini) file at path the way
// GetPrivateProfileStringA does into a buffer of bufferSize bytes: section and
// key match without regard to ASCII case, the value is trimmed and loses one
// pair of enclosing quotes, and at most bufferSize - 1 bytes come back. A
// missing file, section or key gives defaultValue (cut the same way).
std::string ReadProfileValue(const std::string& path, const std::string& section,
                             const std::string& key, const std::string& defaultValue,
                             std::size_t bufferSize);

// The section names of the file at path in file order, as
// GetPrivateProfileSectionNamesA gives them into a buffer of bufferSize
// bytes: a list that does not fit ends with the last name cut short. Empty
// when there is no file.
std::vector<std::string> ReadProfileSectionNames(const std::string& path, std::size_t bufferSize);

// Sets [section] key = value in the file at path, as
// WritePrivateProfileStringA does: the file and the section are created when
// missing, an existing key keeps its place and gets the new value, and the
// other sections and keys stay as they are, in their order.
bool WriteProfileValue(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& value);

}  // namespace platform
