#include "tools/package/DeltaMaker.h"

#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // the window's bounds
#include <zstd.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "archive/ZipReader.h"
#include "encoding/Digest.h"
#include "install/EntryName.h"
#include "platform/FileSystem.h"
#include "platform/MappedFile.h"
#include "wire/PackageName.h"

namespace fs = std::filesystem;

namespace {

// Patches are made once and fetched by every installation, with
// long-distance matching as for zstd's own --patch-from. Not beyond 15: with
// the optimal parsers (16 and up), zstd 1.5.4 compressing in one go finds
// no long match in a base of some hundred megabytes, and the patch is as
// large as the file.
constexpr int kPatchLevel = 12;

// Maps path, failing the run when it cannot be read.
void MapOrFail(const CommandLine& options, platform::MappedFile& file, const fs::path& path) {
    if (!file.Map(path)) {
        options.Fail("cannot read " + path.string());
    }
}

// result as a patch against base: zstd's patch-from, with a window that
// reaches over both.
std::string MakePatch(const CommandLine& options, const platform::MappedFile& base,
                      const platform::MappedFile& result) {
    const std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> encoder(ZSTD_createCCtx(),
                                                                       &ZSTD_freeCCtx);
    int windowLog = ZSTD_WINDOWLOG_MIN;
    while (windowLog < ZSTD_WINDOWLOG_MAX &&
           (std::uint64_t{1} << windowLog) < std::uint64_t{base.size()} + result.size()) {
        ++windowLog;
    }
    if (!encoder ||
        ZSTD_isError(ZSTD_CCtx_setParameter(encoder.get(), ZSTD_c_compressionLevel, kPatchLevel)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(encoder.get(), ZSTD_c_windowLog, windowLog)) ||
        ZSTD_isError(ZSTD_CCtx_setParameter(encoder.get(), ZSTD_c_enableLongDistanceMatching, 1)) ||
        ZSTD_isError(ZSTD_CCtx_refPrefix(encoder.get(), base.data(), base.size()))) {
        options.Fail("cannot set up the patch encoder");
    }
    std::string patch(ZSTD_compressBound(result.size()), '\0');
    const std::size_t size =
        ZSTD_compress2(encoder.get(), patch.data(), patch.size(), result.data(), result.size());
    if (ZSTD_isError(size)) {
        options.Fail("cannot make a patch: " + std::string(ZSTD_getErrorName(size)));
    }
    patch.resize(size);
    return patch;
}

// What the whole file costs in the package: its deflated size.
std::size_t DeflatedSize(const platform::MappedFile& file) {
    uLongf size = compressBound(static_cast<uLong>(file.size()));
    std::vector<Bytef> deflated(size);
    return compress2(deflated.data(), &size, file.data(), static_cast<uLong>(file.size()),
                     Z_BEST_COMPRESSION) == Z_OK
               ? size
               : file.size();
}

// The full package that a delta falls back on: one of this name, whose
// file is what its name says.
std::string CheckFullPackageName(const CommandLine& options, const std::string& name,
                                 const fs::path& full) {
    const std::string fileName = full.filename().string();
    const auto package = ParsePackageName(fileName);
    if (!package || package->name != name || !IsMd5Text(package->digest) ||
        FileMd5Hex(full.string()) != package->digest) {
        options.Fail(full.string() + " is not a full package of " + name +
                     " as this tool names them (NAME_MD5.zip, unchanged)");
    }
    return fileName;
}

// Whether the entry of reader holds exactly the file's bytes.
bool HoldsFile(ZipReader& reader, const ZipReader::Entry& entry, const fs::path& file) {
    platform::MappedFile bytes;
    if (entry.isDirectory || !bytes.Map(file) || entry.uncompressedSize != bytes.size() ||
        !reader.GoTo(entry)) {
        return false;
    }
    std::size_t offset = 0;
    return reader.ReadChunks(entry, [&](const char* data, std::size_t size) {
        const bool same = size <= bytes.size() - offset &&
                          (size == 0 || std::memcmp(bytes.data() + offset, data, size) == 0);
        offset += size;
        return same;
    }) && offset == bytes.size();
}

// A delta's clients and its fallback's must end with the same files: the
// full package must hold exactly the input's, byte for byte.
void CheckFullPackageHolds(const CommandLine& options, const fs::path& full,
                           const PackageFiles& files) {
    const auto reader = ZipReader::OpenFile(full.string());
    const auto entries = reader ? reader->ReadDirectory(SIZE_MAX) : std::nullopt;
    if (!entries) {
        options.Fail("cannot read " + full.string());
    }
    std::map<std::string, fs::path> input(files.begin(), files.end());
    for (const ZipReader::Entry& entry : *entries) {
        if (entry.isDirectory || entry.name == kManifestName) {
            continue;
        }
        const auto file = input.find(entry.name);
        if (file == input.end() || !HoldsFile(*reader, entry, file->second)) {
            options.Fail(full.string() + " is not a full package of the input: its " + entry.name +
                         (file == input.end() ? " is not in the input" : " differs"));
        }
        input.erase(file);
    }
    if (!input.empty()) {
        options.Fail(full.string() + " is not a full package of the input: it lacks " +
                     input.begin()->first);
    }
}

}  // namespace

std::vector<std::string> DroppedFiles(const CommandLine& options, const PackageFiles& current,
                                      const fs::path& previous) {
    std::set<std::string> kept;
    for (const auto& [stored, file] : current) {
        kept.insert(platform::FoldedName(stored));
    }
    std::vector<std::string> dropped;
    for (const auto& [stored, file] : ListFiles(previous)) {
        if (kept.count(platform::FoldedName(stored)) != 0) {
            continue;
        }
        if (!RemovedEntryName(stored)) {
            options.Fail("the previous release's " + stored +
                         " is gone from the input, but the updater never removes it");
        }
        dropped.push_back(stored);
    }
    return dropped;
}

PackageContents MakeDelta(const CommandLine& options, const PackageFiles& files,
                          const fs::path& previous) {
    std::map<std::string, fs::path> before;
    for (const auto& [stored, file] : ListFiles(previous)) {
        before.emplace(platform::FoldedName(stored), file);
    }
    PackageContents delta;
    delta.manifest.removals = DroppedFiles(options, files, previous);
    for (const auto& [stored, file] : files) {
        const auto base = before.find(platform::FoldedName(stored));
        if (base == before.end()) {
            delta.wholeFiles.emplace_back(stored, file);
            continue;
        }
        platform::MappedFile baseBytes, resultBytes;
        MapOrFail(options, baseBytes, base->second);
        MapOrFail(options, resultBytes, file);
        if (baseBytes.size() == resultBytes.size() &&
            std::memcmp(baseBytes.data(), resultBytes.data(), baseBytes.size()) == 0) {
            continue;
        }
        std::string patch = MakePatch(options, baseBytes, resultBytes);
        if (patch.size() >= DeflatedSize(resultBytes)) {
            delta.wholeFiles.emplace_back(stored, file);
            continue;
        }
        delta.manifest.patches.push_back(
            {stored, baseBytes.size(), Sha256Hex(baseBytes.data(), baseBytes.size()),
             resultBytes.size(), Sha256Hex(resultBytes.data(), resultBytes.size())});
        delta.patches.emplace(stored, std::move(patch));
    }
    return delta;
}

std::string CheckFullPackage(const CommandLine& options, const std::string& name,
                             const fs::path& full, const PackageFiles& files) {
    const std::string fileName = CheckFullPackageName(options, name, full);
    CheckFullPackageHolds(options, full, files);
    return fileName;
}
