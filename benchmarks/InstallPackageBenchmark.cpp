// Times InstallPackage on a large package: by default 10,000 files of 10 KiB
// (100 MB, incompressible) in 100 folders, written with minizip into a
// folder of its own.
//
//   install-package-benchmark [--no-flush] [ARCHIVE TARGET_DIR]
//
// With ARCHIVE it unpacks that one into TARGET_DIR instead (emptied first).
// Compare with `unzip -qo ARCHIVE -d DIR` on the same archive;
// scripts/bench.sh does. --no-flush switches the Windows build's flushes
// off, to measure what they cost; nothing else can.
#include <minizip/zip.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "install/PackageInstaller.h"
#include "platform/FileFaults.h"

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

// A new folder of its own under the temporary folder.
fs::path MakeFolder() {
    std::random_device random;
    for (;;) {
        const fs::path folder =
            fs::temp_directory_path() / ("install-bench-" + std::to_string(random()));
        if (fs::create_directory(folder)) {
            return folder;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && arguments.front() == "--no-flush") {
        platform::file_faults::SetFlushes(false);
        arguments.erase(arguments.begin());
    }
    if (arguments.size() != 0 && arguments.size() != 2) {
        std::cerr << "usage: install-package-benchmark [--no-flush] [ARCHIVE TARGET_DIR]\n";
        return 2;
    }
    fs::path archive;
    fs::path target;
    if (arguments.size() == 2) {
        archive = arguments[0];
        target = arguments[1];
    } else {
        const fs::path folder = MakeFolder();
        archive = folder / "package.zip";
        target = folder / "out";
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
