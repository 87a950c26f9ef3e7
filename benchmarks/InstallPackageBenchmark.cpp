// Times InstallPackage on a large package: by default 10,000 files of 10 KiB
// (100 MB, incompressible) in 100 folders, written with minizip into a
// folder of its own.
//
//   install-package-benchmark [--no-flush] [--over] [--private-peak] [ARCHIVE TARGET_DIR]
//
// With ARCHIVE it unpacks that one into TARGET_DIR instead (emptied first,
// unless --over: a delta package goes over the release it was made
// against). Compare with `unzip -qo ARCHIVE -d DIR` on the same archive;
// scripts/bench.sh does. --no-flush switches the Windows build's flushes
// off, to measure what they cost; nothing else can. --private-peak (Linux)
// also prints the peak of the process's private memory: resident pages of
// mapped files (a patch's base and output) are the page cache's, which a
// peak resident size counts too.
#include <minizip/zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <thread>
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

// Samples resident minus shared pages every few milliseconds until stopped.
class PrivateMemoryPeak {
public:
    PrivateMemoryPeak() : sampler_([this] { Sample(); }) {}
    // The peak in KiB; stops the sampling.
    long Stop() {
        stop_ = true;
        sampler_.join();
        return peakPages_ * 4;
    }

private:
    void Sample() {
        while (!stop_) {
            std::ifstream statm("/proc/self/statm");
            long size = 0, resident = 0, shared = 0;
            if (statm >> size >> resident >> shared) {
                peakPages_ = std::max(peakPages_, resident - shared);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::atomic<bool> stop_{false};
    long peakPages_ = 0;  // the sampler's alone until Stop joins it
    std::thread sampler_;
};

// Takes flag off the front of arguments; whether it was there.
bool TakeFlag(std::vector<std::string>& arguments, const std::string& flag) {
    if (arguments.empty() || arguments.front() != flag) {
        return false;
    }
    arguments.erase(arguments.begin());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (TakeFlag(arguments, "--no-flush")) {
        platform::file_faults::SetFlushes(false);
    }
    const bool over = TakeFlag(arguments, "--over");
    const bool privatePeak = TakeFlag(arguments, "--private-peak");
    if (arguments.size() != 0 && arguments.size() != 2) {
        std::cerr << "usage: install-package-benchmark [--no-flush] [--over] [--private-peak] "
                     "[ARCHIVE TARGET_DIR]\n";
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
    if (!over) {
        fs::remove_all(target);
        fs::create_directories(target);
    }
    std::unique_ptr<PrivateMemoryPeak> peak;
    if (privatePeak) {
        peak = std::make_unique<PrivateMemoryPeak>();
    }
    const auto start = std::chrono::steady_clock::now();
    const bool opened = InstallPackage(archive.string(), target.string());
    const auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    if (peak) {
        std::cout << "private peak: " << peak->Stop() << " KiB\n";
    }
    std::cout << "InstallPackage: " << (opened ? "ok" : "failed") << " in " << elapsed.count()
              << " s (" << fs::file_size(archive) / 1e6 << " MB archive)\n";
    return opened ? 0 : 1;
}
