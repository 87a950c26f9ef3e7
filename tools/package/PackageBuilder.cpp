// autoupdate-package: zips a folder into a package named NAME_DIGEST.zip,
// the digest being the MD5 of the zip file itself, as the updater checks it.
// The same folder content always gives the same bytes, and so the same name.
// With --delta it makes a delta package against the release before.
#include <fcntl.h>
#include <minizip/zip.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>
#include <zlib.h>
#define ZSTD_STATIC_LINKING_ONLY  // the window's bounds
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "archive/ZipReader.h"
#include "encoding/Digest.h"
#include "encoding/Hex.h"
#include "install/DeltaPatch.h"
#include "install/EntryName.h"
#include "install/PackageManifest.h"
#include "install/ProgressRecord.h"
#include "platform/FileSystem.h"
#include "platform/MappedFile.h"
#include "tools/common/CommandLine.h"
#include "tools/package/ReleaseSigning.h"
#include "wire/PackageName.h"
#include "wire/SigningKey.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] = R"(usage: autoupdate-package --name NAME --input DIR --output-dir DIR
                          [--previous DIR [--delta FULL [--full-url URL]]]
                          [--sign-key FILE]
       autoupdate-package --generate-key FILE
       autoupdate-package --release-manifest FILE --packages DIR --version VERSION
                          --sequence N --expires TIME --offer VERSION=FILE[,FILE...]...
                          [--deltas VERSION=FILE[,FILE...]]... [--host URL]... [--rollback]
                          --sign-key FILE
       autoupdate-package --delegate ONLINE-KEY --expires TIME --sign-key FILE --output FILE

Zips every file below the input folder (paths relative to it, "/"
separated, deflated, in name order, with a fixed time) into
OUTPUT-DIR/NAME_DIGEST.zip, where DIGEST is the MD5 of the zip file in
lowercase hex, and prints that file name. The same folder content gives the
same package. Other packages of NAME in the output folder are left there and
named on standard error.

  --name NAME         the package name: the section the updater records it under
  --input DIR         the folder to pack
  --output-dir DIR    where the package goes
  --previous DIR      the folder of the release before: each of its files
                      that the input lacks (in any case) is named in the
                      package's manifest, and the updater removes it
  --delta FULL        make a delta package instead, against --previous: the
                      files that are new, or smaller whole, stored whole; the
                      other changed files as patches against the release
                      before's; unchanged files left out. FULL is the full
                      package of the same input (NAME_DIGEST.zip), which the
                      delta names for the updater to fall back on
  --full-url URL      where FULL lies, relative to the delta's own URL
                      (default: FULL's file name, beside the delta)
  --sign-key FILE     also write NAME_DIGEST.zip.sig, the package's Ed25519
                      signature with the private key in FILE (PEM)
  --generate-key FILE write a new Ed25519 private key to FILE (PEM, readable
                      by its owner only) and print its public key as the 64
                      hex digits that AUTOUPDATE_PACKAGE_PUBLIC_KEY takes
  --help              this text

Signing a release, with the offline package key (--sign-key):
  --release-manifest FILE
                      write the release's signed manifest to FILE: the
                      edition, --version, --sequence (a number that grows
                      with every release signed), --expires (a time in UTC,
                      "2027-02-01T00:00:00Z", after which updaters no longer
                      take it), each package's size and SHA-256 from the
                      --packages folder, and what each installed version is
                      offered: --offer VERSION=FILES ("default" for every
                      version not named; 1.101 is an install without a
                      client) and --deltas VERSION=FILES, the delta chain.
                      --host URL (https, ending in "/"), in order, names
                      where the packages lie; --rollback marks a deliberate
                      step back to an older version
  --delegate ONLINE-KEY
                      write to --output the delegation that lets the
                      service's online key (64 hex digits, as --generate-key
                      printed them) sign answers until --expires

The private key is never printed.
)";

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
// Patches are made once and fetched by every installation, with
// long-distance matching as for zstd's own --patch-from. Not beyond 15: with
// the optimal parsers (16 and up), zstd 1.5.4 compressing in one go finds
// no long match in a base of some hundred megabytes, and the patch is as
// large as the file.
constexpr int kPatchLevel = 12;

struct ZipCloser {
    void operator()(zipFile zip) const { zipClose(zip, nullptr); }
};

// The regular files below input with their stored names, in name order.
std::vector<std::pair<std::string, fs::path>> ListFiles(const fs::path& input) {
    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& entry : fs::recursive_directory_iterator(input)) {
        if (entry.is_regular_file()) {
            files.emplace_back(fs::relative(entry.path(), input).generic_string(), entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The files of previous that current lacks, in any case, as Windows
// compares names; each must be one the updater may remove.
std::vector<std::string> DroppedFiles(const CommandLine& options,
                                      const std::vector<std::pair<std::string, fs::path>>& current,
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

// What goes into a delta package: the files to send whole, the patches by
// name, and the manifest.
struct Delta {
    std::vector<std::pair<std::string, fs::path>> wholeFiles;
    std::map<std::string, std::string> patches;
    PackageManifest manifest;
};

// Compares input with previous, file by file, names compared as Windows
// compares them.
Delta MakeDelta(const CommandLine& options,
                const std::vector<std::pair<std::string, fs::path>>& files,
                const fs::path& previous) {
    std::map<std::string, fs::path> before;
    for (const auto& [stored, file] : ListFiles(previous)) {
        before.emplace(platform::FoldedName(stored), file);
    }
    Delta delta;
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

// The full package that a delta falls back on: one of this name, whose
// file is what its name says.
std::string CheckFullPackage(const CommandLine& options, const std::string& name,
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
                           const std::vector<std::pair<std::string, fs::path>>& files) {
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

// Names the other packages of name in folder, which stay as they are.
void NameOtherPackages(const fs::path& folder, const std::string& name,
                       const std::string& fileName) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string other = entry.path().filename().string();
        if (other != fileName && other.rfind(name + "_", 0) == 0 && other.size() > 4 &&
            other.compare(other.size() - 4, 4, ".zip") == 0) {
            std::cerr << "autoupdate-package: " << entry.path().string()
                      << " is another package of " << name << "; it was left as it is\n";
        }
    }
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes a new key pair's private half to path, owner only, and prints the
// public half in hex.
void GenerateKey(const CommandLine& options, const std::string& path) {
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    unsigned char raw[32];
    std::size_t length = sizeof(raw);
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1) {
        options.Fail("no key could be made");
    }
    ::unlink(path.c_str());
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const std::unique_ptr<std::FILE, FileCloser> file(descriptor < 0 ? nullptr
                                                                     : ::fdopen(descriptor, "w"));
    if (!file ||
        PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        options.Fail("cannot write " + path);
    }
    std::cout << LowercaseHex(raw, length) << "\n";
}

// The Ed25519 signature of the file at path with the private key in keyFile.
std::string Sign(const CommandLine& options, const fs::path& path, const std::string& keyFile) {
    std::string problem;
    const auto key = SigningKey::Load(keyFile, problem);
    if (!key) {
        options.Fail(problem);
    }
    platform::MappedFile package;
    if (!package.Map(path)) {
        options.Fail("cannot read " + path.string());
    }
    std::string signature = key->Sign(package.data(), package.size());
    if (signature.empty()) {
        options.Fail("cannot sign " + path.string());
    }
    return signature;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name, input, outputDir, previous, delta, fullUrl, signKey, generateKey;
    std::string delegate, output;
    ReleaseManifestRequest release;
    CommandLine options("autoupdate-package", kUsage);
    options.Value("name", name)
        .Value("input", input)
        .Value("output-dir", outputDir)
        .Value("previous", previous)
        .Value("delta", delta)
        .Value("full-url", fullUrl)
        .Value("sign-key", signKey)
        .Value("generate-key", generateKey)
        .Value("release-manifest", release.output)
        .Value("packages", release.packages)
        .Value("version", release.version)
        .Value("sequence", release.sequence)
        .Value("expires", release.expires)
        .Repeated("offer", release.offers)
        .Repeated("deltas", release.deltas)
        .Repeated("host", release.hosts)
        .Flag("rollback", release.rollback)
        .Value("delegate", delegate)
        .Value("output", output);
    if (!options.Parse(argc, argv).empty()) {
        options.Fail("unexpected arguments (see --help)");
    }
    if (!generateKey.empty()) {
        GenerateKey(options, generateKey);
        return 0;
    }
    if (!release.output.empty()) {
        release.signKey = signKey;
        WriteReleaseManifest(options, release);
        return 0;
    }
    if (!delegate.empty()) {
        WriteDelegation(options, delegate, release.expires, signKey, output);
        return 0;
    }
    if (name.empty() || input.empty() || outputDir.empty()) {
        options.Fail("--name, --input and --output-dir are required (see --help)");
    }
    // The updater takes the text before the first "_" for the name.
    if (name.find_first_of("_/\\") != std::string::npos) {
        options.Fail("the package name must not hold '_', '/' or '\\'");
    }
    if (!fs::is_directory(input)) {
        options.Fail(input + " is not a folder");
    }
    const auto files = ListFiles(input);
    if (files.empty()) {
        options.Fail(input + " holds no file");
    }
    if (!previous.empty() && !fs::is_directory(previous)) {
        options.Fail(previous + " is not a folder");
    }
    if ((!delta.empty() && previous.empty()) || (!fullUrl.empty() && delta.empty())) {
        options.Fail("--delta needs --previous, and --full-url needs --delta");
    }
    Delta contents;
    if (delta.empty()) {
        contents.wholeFiles = files;
        if (!previous.empty()) {
            contents.manifest.removals = DroppedFiles(options, files, previous);
        }
    } else {
        const std::string fullName = CheckFullPackage(options, name, delta);
        CheckFullPackageHolds(options, delta, files);
        contents = MakeDelta(options, files, previous);
        contents.manifest.fullPackage = fullUrl.empty() ? fullName : fullUrl;
        if (!ParsePackageManifest(SerializePackageManifest(contents.manifest), SIZE_MAX)) {
            options.Fail("--full-url must be a relative URL ending in " + fullName);
        }
    }
    const PackageManifest& manifest = contents.manifest;
    fs::create_directories(outputDir);
    const fs::path temporary = fs::path(outputDir) / (name + ".zip.tmp");
    {
        std::unique_ptr<void, ZipCloser> zip(
            zipOpen64(temporary.string().c_str(), APPEND_STATUS_CREATE));
        if (!zip) {
            options.Fail("cannot create " + temporary.string());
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
            if (!(file != nullptr
                      ? AddEntry(zip.get(), stored, *file)
                      : AddBytes(zip.get(), stored, contents.patches.at(stored), false))) {
                zip.reset();
                fs::remove(temporary);
                options.Fail("cannot add " + stored);
            }
        }
        if (manifest != PackageManifest{} &&
            !AddBytes(zip.get(), kManifestName, SerializePackageManifest(manifest), true)) {
            zip.reset();
            fs::remove(temporary);
            options.Fail(std::string("cannot add ") + kManifestName);
        }
        if (zipClose(zip.release(), nullptr) != ZIP_OK) {
            fs::remove(temporary);
            options.Fail("cannot finish " + temporary.string());
        }
    }
    const std::string digest = FileMd5Hex(temporary.string());
    if (digest.empty()) {
        fs::remove(temporary);
        options.Fail("cannot read " + temporary.string());
    }
    const std::string fileName = name + "_" + digest + ".zip";
    const fs::path package = fs::path(outputDir) / fileName;
    fs::rename(temporary, package);
    if (!signKey.empty()) {
        std::ofstream(package.string() + ".sig", std::ios::binary | std::ios::trunc)
            << Sign(options, package, signKey);
    }
    NameOtherPackages(outputDir, name, fileName);
    std::cout << fileName << "\n";
    return 0;
}
