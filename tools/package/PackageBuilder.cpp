// autoupdate-package: zips a folder into a package named NAME_DIGEST.zip,
// the digest being the MD5 of the zip file itself, as the updater checks it.
#include <minizip/zip.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "service/Conversions.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] = R"(usage: autoupdate-package --name NAME --input DIR --output-dir DIR

Zips every file below the input folder (paths relative to it, "/"
separated, deflated) into OUTPUT-DIR/NAME_DIGEST.zip, where DIGEST is the
MD5 of the zip file in lowercase hex, and prints that file name.

  --name NAME         the package name: the section the updater records it under
  --input DIR         the folder to pack
  --output-dir DIR    where the package goes
  --help              this text
)";

[[noreturn]] void Fail(const std::string& message) {
    std::cerr << "autoupdate-package: " << message << "\n";
    std::exit(2);
}

// Every entry carries the time the package was made.
std::uint32_t DosTimeNow() {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    return static_cast<std::uint32_t>(((local->tm_year - 80) << 25) | ((local->tm_mon + 1) << 21) |
                                      (local->tm_mday << 16) | (local->tm_hour << 11) |
                                      (local->tm_min << 5) | (local->tm_sec / 2));
}

}  // namespace

int main(int argc, char** argv) {
    std::string name, input, outputDir;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 >= argc) {
            Fail("option " + option + " needs a value (see --help)");
        }
        const std::string value = argv[++i];
        if (option == "--name") {
            name = value;
        } else if (option == "--input") {
            input = value;
        } else if (option == "--output-dir") {
            outputDir = value;
        } else {
            Fail("unknown option " + option + " (see --help)");
        }
    }
    if (name.empty() || input.empty() || outputDir.empty()) {
        Fail("--name, --input and --output-dir are required (see --help)");
    }
    // The updater takes the text before the first "_" for the name.
    if (name.find_first_of("_/\\") != std::string::npos) {
        Fail("the package name must not hold '_', '/' or '\\'");
    }
    if (!fs::is_directory(input)) {
        Fail(input + " is not a folder");
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(input)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    if (files.empty()) {
        Fail(input + " holds no file");
    }
    std::sort(files.begin(), files.end());
    fs::create_directories(outputDir);
    const fs::path temporary = fs::path(outputDir) / (name + ".zip.tmp");
    zipFile zip = zipOpen64(temporary.string().c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        Fail("cannot create " + temporary.string());
    }
    for (const auto& file : files) {
        const std::string stored = fs::relative(file, input).generic_string();
        std::ifstream source(file, std::ios::binary);
        std::ostringstream bytes;
        bytes << source.rdbuf();
        const std::string content = bytes.str();
        zip_fileinfo info{};
        info.dosDate = DosTimeNow();
        if (zipOpenNewFileInZip64(zip, stored.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, Z_BEST_COMPRESSION,
                                  content.size() >= 0xFFFFFFFFu) != ZIP_OK ||
            zipWriteInFileInZip(zip, content.data(), static_cast<unsigned>(content.size())) !=
                ZIP_OK ||
            zipCloseFileInZip(zip) != ZIP_OK) {
            zipClose(zip, nullptr);
            fs::remove(temporary);
            Fail("cannot add " + stored);
        }
    }
    if (zipClose(zip, nullptr) != ZIP_OK) {
        fs::remove(temporary);
        Fail("cannot finish " + temporary.string());
    }
    std::ifstream packed(temporary, std::ios::binary);
    std::ostringstream bytes;
    bytes << packed.rdbuf();
    std::string digest;
    Md5Hex(bytes.str(), digest);
    const std::string fileName = name + "_" + digest + ".zip";
    fs::rename(temporary, fs::path(outputDir) / fileName);
    std::cout << fileName << "\n";
    return 0;
}
