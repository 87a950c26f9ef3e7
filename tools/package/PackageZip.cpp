#include "tools/package/PackageZip.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "install/EntryName.h"

namespace fs = std::filesystem;

namespace {

// 1980-01-01 00:00:00, the first time an entry can carry: the package does
// not depend on when it was made.
constexpr std::uint32_t kFixedDosTime = 0x00210000;
constexpr std::size_t kChunkSize = 1 << 20;
// General-purpose flag bit 11: the name is UTF-8.
constexpr uLong kFlagUtf8 = 1 << 11;
// zlib's defaults, which zipOpenNewFileInZip64 uses.
constexpr int kMemoryLevel = 8;
// Entries this large need the ZIP64 extension.
constexpr std::uintmax_t kZip64Size = 0xFFFFFFFFu;
struct ZipCloser {
    void operator()(zipFile zip) const { zipClose(zip, nullptr); }
};

// Opens a new entry of zip, deflated or (for what is compressed already)
// stored.
bool OpenEntry(zipFile zip, const std::string& stored, std::uintmax_t size, bool deflated) {
    zip_fileinfo info{};
    info.dosDate = kFixedDosTime;
    // A name beyond ASCII is flagged UTF-8, so that every code page reads it
    // as it is; an ASCII one reads the same either way.
    const bool ascii = std::all_of(stored.begin(), stored.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return zipOpenNewFileInZip4_64(zip, stored.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   deflated ? Z_DEFLATED : 0, deflated ? Z_BEST_COMPRESSION : 0, 0,
                                   -MAX_WBITS, kMemoryLevel, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                   ascii ? 0 : kFlagUtf8, size >= kZip64Size ? 1 : 0) == ZIP_OK;
}

bool AddBytes(zipFile zip, const std::string& stored, const std::string& bytes, bool deflated) {
    return OpenEntry(zip, stored, bytes.size(), deflated) &&
           zipWriteInFileInZip(zip, bytes.data(), static_cast<unsigned>(bytes.size())) == ZIP_OK &&
           zipCloseFileInZip(zip) == ZIP_OK;
}

// Streams the file into a new entry of zip.
bool AddEntry(zipFile zip, const std::string& stored, const fs::path& file) {
    std::ifstream source(file, std::ios::binary);
    if (!source || !OpenEntry(zip, stored, fs::file_size(file), true)) {
        return false;
    }
    std::vector<char> chunk(kChunkSize);
    bool written = true;
    while (written && (source.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) ||
                       source.gcount() > 0)) {
        written = zipWriteInFileInZip(zip, chunk.data(), static_cast<unsigned>(source.gcount())) ==
                  ZIP_OK;
    }
    return zipCloseFileInZip(zip) == ZIP_OK && written && source.eof();
}

}  // namespace

PackageFiles ListFiles(const fs::path& input) {
    PackageFiles files;
    for (const auto& entry : fs::recursive_directory_iterator(input)) {
        if (entry.is_regular_file()) {
            files.emplace_back(fs::relative(entry.path(), input).generic_string(), entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

void WritePackageZip(const CommandLine& options, const fs::path& path,
                     const PackageContents& contents) {
    std::unique_ptr<void, ZipCloser> zip(zipOpen64(path.string().c_str(), APPEND_STATUS_CREATE));
    if (!zip) {
        options.Fail("cannot create " + path.string());
    }
    // Whole files and patches in one name order, so that the same
    // inputs give the same bytes.
    std::map<std::string, const fs::path*> whole;
    for (const auto& [stored, file] : contents.wholeFiles) {
        whole.emplace(stored, &file);
    }
    for (const auto& [stored, patch] : contents.patches) {
        whole.emplace(stored, nullptr);
    }
    for (const auto& [stored, file] : whole) {
        if (!(file != nullptr ? AddEntry(zip.get(), stored, *file)
                              : AddBytes(zip.get(), stored, contents.patches.at(stored), false))) {
            zip.reset();
            fs::remove(path);
            options.Fail("cannot add " + stored);
        }
    }
    if (contents.manifest != PackageManifest{} &&
        !AddBytes(zip.get(), kManifestName, SerializePackageManifest(contents.manifest), true)) {
        zip.reset();
        fs::remove(path);
        options.Fail(std::string("cannot add ") + kManifestName);
    }
    if (zipClose(zip.release(), nullptr) != ZIP_OK) {
        fs::remove(path);
        options.Fail("cannot finish " + path.string());
    }
}
