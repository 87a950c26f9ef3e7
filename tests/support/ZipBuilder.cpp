#include "support/ZipBuilder.h"

#include <minizip/zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

std::string MakeZip(const std::vector<ZipEntry>& entries) {
    const auto path = std::filesystem::temp_directory_path() / "autoupdate-test-builder.zip";
    zipFile zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        throw std::runtime_error("cannot create " + path.string());
    }
    for (const auto& entry : entries) {
        zip_fileinfo info{};
        info.dosDate = 0x5A8E6000;  // 2025-04-14 12:00:00
        info.external_fa = entry.dosAttributes;
        zipOpenNewFileInZip64(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(zip, entry.content.data(), static_cast<unsigned>(entry.content.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    file.close();
    std::filesystem::remove(path);
    return bytes.str();
}

}  // namespace testing_support
