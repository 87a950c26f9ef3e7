// Times InstallPackage on a large package: by default 10,000 files of 10 KiB
// (100 MB, incompressible) in 100 folders, written once with minizip.
//
//   install-package-benchmark [ARCHIVE [TARGET_DIR]]
//
// With an existing ARCHIVE it unpacks that one instead. Compare with
// `unzip -qo ARCHIVE -d DIR` on the same archive.
#include <minizip/zip.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include "install/PackageInstaller.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10000;
constexpr int kFolders = 100;
constexpr std::size_t kFileSize = 10 * 1024;

void MakeArchive(const fs::path& path) {
    zipFile zip = zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE);
    std::mt19937_64 random(42);
    std::string content(kFileSize, '\0');
    for (int i = 0; i < kFiles; ++i) {
        for (auto& byte : content) {
            byte = static_cast<char>(random());
        }
        const std::string name =
            "folder" + std::to_string(i % kFolders) + "/file" + std::to_string(i) + ".bin";
        zip_fileinfo info{};
        zipOpenNewFileInZip64(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_BEST_SPEED, 0);
        zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size()));
        zipCloseFileInZip(zip);
    }
    zipClose(zip, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path archive =
        argc > 1 ? argv[1] : fs::temp_directory_path() / "autoupdate-bench.zip";
    const fs::path target = argc > 2 ? argv[2] : fs::temp_directory_path() / "autoupdate-bench-out";
    if (!fs::exists(archive)) {
        std::cout << "making " << archive << " (" << kFiles << " files)\n";
        MakeArchive(archive);
    }
    fs::remove_all(target);
    fs::create_directories(target);
    const auto start = std::chrono::steady_clock::now();
    const bool opened = InstallPackage(archive.string(), target.string());
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    std::cout << "InstallPackage: " << (opened ? "ok" : "failed") << " in " << elapsed.count()
              << " s (" << fs::file_size(archive) / 1e6 << " MB archive)\n";
    return opened ? 0 : 1;
}
