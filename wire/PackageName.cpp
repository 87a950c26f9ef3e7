#include "wire/PackageName.h"

#include <algorithm>

namespace {

constexpr std::size_t kMd5HexLength = 32;

}  // namespace

bool IsMd5Text(const std::string& digest) {
    return digest.size() == kMd5HexLength &&
           digest.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::optional<PackageName> ParsePackageName(const std::string& fileName) {
    const auto underscore = fileName.find('_');
    const auto extension = fileName.find(".zip");
    if (underscore == std::string::npos || extension == std::string::npos) {
        return std::nullopt;
    }
    const auto digestEnd = std::max(extension, underscore + 1);
    return PackageName{fileName.substr(0, underscore),
                       fileName.substr(underscore + 1, digestEnd - underscore - 1)};
}

std::string PackageFileName(const std::string& url) {
    return url.substr(url.rfind('/') + 1);
}
