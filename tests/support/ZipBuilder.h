#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

struct ZipEntry {
    std::string name;
    std::string content;
    // MS-DOS attributes as Windows stores them (0x01 read-only).
    std::uint32_t dosAttributes = 0;
};

// A deflated ZIP archive with these entries, made with minizip's writer.
std::string MakeZip(const std::vector<ZipEntry>& entries);

}  // namespace testing_support
