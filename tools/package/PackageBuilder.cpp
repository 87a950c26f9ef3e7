// autoupdate-package: zips a folder into a package named NAME_DIGEST.zip,
// the digest being the MD5 of the zip file itself, as the updater checks it.
// The same folder content always gives the same bytes, and so the same name.
#include <fcntl.h>
#include <minizip/zip.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "http/Conversions.h"
#include "install/EntryName.h"
#include "install/PackageManifest.h"
#include "platform/FileSystem.h"
#include "platform/MappedFile.h"
#include "tools/common/CommandLine.h"

namespace {

namespace fs = std::filesystem;

constexpr char kUsage[] = R"(usage: autoupdate-package --name NAME --input DIR --output-dir DIR
                          [--previous DIR] [--sign-key FILE]
       autoupdate-package --generate-key FILE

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
  --sign-key FILE     also write NAME_DIGEST.zip.sig, the package's Ed25519
                      signature with the private key in FILE (PEM)
  --generate-key FILE write a new Ed25519 private key to FILE (PEM, readable
                      by its owner only) and print its public key as the 64
                      hex digits that AUTOUPDATE_PACKAGE_PUBLIC_KEY takes
  --help              this text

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

bool AddText(zipFile zip, const std::string& stored, const std::string& text) {
    zip_fileinfo info{};
    info.dosDate = kFixedDosTime;
    return zipOpenNewFileInZip64(zip, stored.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                 Z_DEFLATED, Z_BEST_COMPRESSION, 0) == ZIP_OK &&
           zipWriteInFileInZip(zip, text.data(), static_cast<unsigned>(text.size())) == ZIP_OK &&
           zipCloseFileInZip(zip) == ZIP_OK;
}

// Streams the file into a new entry of zip.
bool AddEntry(zipFile zip, const std::string& stored, const fs::path& file) {
    std::ifstream source(file, std::ios::binary);
    if (!source) {
        return false;
    }
    zip_fileinfo info{};
    info.dosDate = kFixedDosTime;
    const int zip64 = fs::file_size(file) >= kZip64Size ? 1 : 0;
    // A name beyond ASCII is flagged UTF-8, so that every code page reads it
    // as it is; an ASCII one reads the same either way.
    const bool ascii = std::all_of(stored.begin(), stored.end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (zipOpenNewFileInZip4_64(zip, stored.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                Z_DEFLATED, Z_BEST_COMPRESSION, 0, -MAX_WBITS, kMemoryLevel,
                                Z_DEFAULT_STRATEGY, nullptr, 0, 0, ascii ? 0 : kFlagUtf8,
                                zip64) != ZIP_OK) {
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
    std::string hex;
    HexEncode(std::string(reinterpret_cast<char*>(raw), length), hex);
    std::cout << hex << "\n";
}

// The Ed25519 signature of the file at path with the private key in keyFile.
std::string Sign(const CommandLine& options, const fs::path& path, const std::string& keyFile) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(keyFile.c_str(), "r"));
    const Key key(file ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        options.Fail("cannot read an Ed25519 private key from " + keyFile);
    }
    platform::MappedFile package;
    if (!package.Map(path)) {
        options.Fail("cannot read " + path.string());
    }
    const std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(),
                                                                     EVP_MD_CTX_free);
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       package.data(), package.size()) != 1) {
        options.Fail("cannot sign " + path.string());
    }
    return signature;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name, input, outputDir, previous, signKey, generateKey;
    CommandLine options("autoupdate-package", kUsage);
    options.Value("name", name)
        .Value("input", input)
        .Value("output-dir", outputDir)
        .Value("previous", previous)
        .Value("sign-key", signKey)
        .Value("generate-key", generateKey);
    if (!options.Parse(argc, argv).empty()) {
        options.Fail("unexpected arguments (see --help)");
    }
    if (!generateKey.empty()) {
        GenerateKey(options, generateKey);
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
    const PackageManifest manifest{previous.empty() ? std::vector<std::string>{}
                                                    : DroppedFiles(options, files, previous)};
    fs::create_directories(outputDir);
    const fs::path temporary = fs::path(outputDir) / (name + ".zip.tmp");
    {
        std::unique_ptr<void, ZipCloser> zip(
            zipOpen64(temporary.string().c_str(), APPEND_STATUS_CREATE));
        if (!zip) {
            options.Fail("cannot create " + temporary.string());
        }
        for (const auto& [stored, file] : files) {
            if (!AddEntry(zip.get(), stored, file)) {
                zip.reset();
                fs::remove(temporary);
                options.Fail("cannot add " + stored);
            }
        }
        if (!manifest.removals.empty() &&
            !AddText(zip.get(), kManifestName, SerializePackageManifest(manifest))) {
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
