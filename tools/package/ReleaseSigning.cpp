/*
 * Produces the signed texts of a release (its manifest, and the delegation to an online key),
 * creates key files and signs packages. Both texts take the same path: the options are checked, a
 * body is serialized, exactly those bytes are signed, and body and signature are written through a
 * temporary file. For the manifest, the packages named by offers and deltas are measured from the
 * files on disk and opened to learn which full package they fall back on. Problems go to
 * CommandLine::Fail, and the code after such a call relies on it not returning.
 */
#include "tools/package/ReleaseSigning.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "archive/ZipReader.h"
#include "encoding/Digest.h"
#include "encoding/Hex.h"
#include "install/EntryName.h"
#include "install/PackageManifest.h"
#include "platform/MappedFile.h"
#include "wire/Delegation.h"
#include "wire/Ed25519.h"
#include "wire/Product.h"
#include "wire/ReleaseManifest.h"
#include "wire/SignedText.h"
#include "wire/SigningKey.h"
#include "wire/UtcTime.h"

namespace {

namespace fs = std::filesystem;

// A package's own manifest holds a few lines.
constexpr std::size_t kMostPackageManifestNames = 100000;

// unique_ptr calls its deleter only for a non-null pointer, so a failed key generation needs no
// check here; the same holds for FileCloser and a failed open.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
// Closing the stream also closes the descriptor that fdopen took over in GenerateKey.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Load explains a failure in problem, which becomes the tool's message. The key is moved out of
// the optional explicitly, because returning *key alone would ask for a copy.
SigningKey LoadKey(const CommandLine& command, const std::string& path) {
    std::string problem;
    auto key = SigningKey::Load(path, problem);
    if (!key) {
        command.Fail(problem);
    }
    return std::move(*key);
}

// Shared by the manifest and the delegation, so both accept the same form of time and store the
// same kind of number.
std::int64_t ReadExpiry(const CommandLine& command, const std::string& text) {
    const auto time = ParseUtcTime(text);
    if (!time) {
        command.Fail("--expires takes a time in UTC such as \"2027-02-01T00:00:00Z\"");
    }
    return *time;
}

// Writes text to path whole, or not at all.
void WriteFile(const CommandLine& command, const std::string& path, const std::string& text) {
    // The temporary file lies beside path, so the rename stays within one folder and replaces an
    // earlier file in one step. Until then the earlier text remains in place.
    const std::string temporary = path + ".tmp";
    {
        // The inner block closes the stream before the file is renamed.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        // Small texts may still sit in the stream's buffer after the insertion, so only the flush
        // shows whether they could be written. The test also catches a file that never opened.
        if (!file.flush()) {
            command.Fail("cannot write " + temporary);
        }
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        // Reuses error so that a failing removal does not throw; the failed rename is reported
        // either way.
        fs::remove(temporary, error);
        command.Fail("cannot write " + path);
    }
}

// The full package a delta package names in its own manifest; empty for a
// full package.
std::string FullPackageOf(const CommandLine& command, const fs::path& path) {
    const auto reader = ZipReader::OpenFile(path.string());
    if (!reader) {
        command.Fail("cannot read " + path.string() + " as a package");
    }
    ZipReader::Entry entry;
    // Walks the entries until the manifest turns up. A package without one reaches the end and
    // counts as full.
    for (bool more = reader->First(entry); more; more = reader->Next(entry)) {
        if (entry.name != kManifestName) {
            continue;
        }
        const auto bytes = reader->ExtractToBuffer(entry);
        const auto manifest =
            bytes ? ParsePackageManifest(std::string(bytes.get(), entry.uncompressedSize),
                                         kMostPackageManifestNames)
                  : std::nullopt;
        if (!manifest) {
            command.Fail("cannot read the manifest of " + path.string());
        }
        // The manifest may hold a relative URL, while callers need a name in the packages folder:
        // "full/app_1.zip" gives "app_1.zip". Without a "/", find_last_of returns npos, and npos +
        // 1 is 0, so the whole text is kept. A manifest that lists only removals yields an empty
        // name, like a full package.
        const std::string& full = manifest->fullPackage;
        return full.substr(full.find_last_of('/') + 1);
    }
    return {};
}

ReleaseFile DescribeFile(const CommandLine& command, const fs::path& folder,
                         const std::string& name) {
    const fs::path path = folder / name;
    platform::MappedFile file;
    if (!file.Map(path)) {
        command.Fail("cannot read " + path.string());
    }
    // Filled in by position: name, size, SHA-256, fallback. The name stays as it was given, since
    // ReadLists compares it literally to recognize a file.
    return {name, file.size(), Sha256Hex(file.data(), file.size()), FullPackageOf(command, path)};
}

// "VERSION=FILE,FILE" into lists, each file described once in files.
void ReadLists(const CommandLine& command, const char* option,
               const std::vector<std::string>& values, const fs::path& folder,
               std::map<std::string, std::vector<std::string>>& lists,
               std::vector<ReleaseFile>& files) {
    for (const std::string& value : values) {
        // "1.2=a.zip,b.zip" puts a.zip and b.zip, in that order, under "1.2". The first "="
        // divides the value, and "=a.zip" and "1.2=" are both refused.
        const auto equals = value.find('=');
        if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
            command.Fail(std::string("--") + option + " takes VERSION=FILE[,FILE...]");
        }
        // An option repeated for the same version adds to that version's list and does not replace
        // it.
        std::vector<std::string>& names = lists[value.substr(0, equals)];
        std::istringstream list(value.substr(equals + 1));
        for (std::string name; std::getline(list, name, ',');) {
            names.push_back(name);
            // files is shared by the calls for offers and deltas, so a package named for several
            // versions is hashed and listed once.
            const bool known =
                std::any_of(files.begin(), files.end(),
                            [&name](const ReleaseFile& f) { return f.name == name; });
            if (!known) {
                files.push_back(DescribeFile(command, folder, name));
            }
        }
    }
}

}  // namespace

void WriteReleaseManifest(const CommandLine& command, const ReleaseManifestRequest& request) {
    // --deltas, --host and --rollback may be left out; the rest must be given.
    if (request.packages.empty() || request.version.empty() || request.sequence.empty() ||
        request.expires.empty() || request.signKey.empty() || request.offers.empty()) {
        command.Fail(
            "--release-manifest needs --packages, --version, --sequence, --expires, --offer and "
            "--sign-key (see --help)");
    }
    ReleaseManifest manifest;
    manifest.edition = product::kEdition;
    manifest.version = request.version;
    try {
        std::size_t end = 0;
        manifest.sequence = std::stoull(request.sequence, &end);
        // stoull stops at the first character that is not a digit: "12a" leaves end at 2 with a
        // size of 3, and is refused. Text without digits and numbers too large make it throw by
        // itself, and all of these end in the same message.
        if (end != request.sequence.size()) {
            throw std::invalid_argument(request.sequence);
        }
    } catch (const std::exception&) {
        command.Fail("--sequence takes a whole number");
    }
    manifest.expires = ReadExpiry(command, request.expires);
    manifest.rollback = request.rollback;
    manifest.hosts = request.hosts;
    ReadLists(command, "offer", request.offers, request.packages, manifest.offers, manifest.files);
    ReadLists(command, "deltas", request.deltas, request.packages, manifest.deltas, manifest.files);
    // A delta's fallback belongs to the release too.
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        // The loop goes by index and reads the size anew because push_back can move the vector's
        // elements. Added packages are visited in turn, and the Find test keeps a name from being
        // added twice, so the loop ends.
        const std::string full = manifest.files[i].fullPackage;
        if (!full.empty() && manifest.Find(full) == nullptr) {
            manifest.files.push_back(DescribeFile(command, request.packages, full));
        }
    }
    const std::string body = SerializeReleaseManifest(manifest);
    std::string problem;
    // The body is parsed back before the key is even loaded, so a release that the parser rejects
    // is never signed.
    if (!ParseReleaseManifest(body, problem)) {
        command.Fail("the release cannot be signed as it is: " + problem);
    }
    const SigningKey key = LoadKey(command, request.signKey);
    WriteFile(command, request.output, signed_text::Close(body, key.Sign(body)));
}

void WriteDelegation(const CommandLine& command, const std::string& onlineKeyHex,
                     const std::string& expires, const std::string& signKey,
                     const std::string& output) {
    if (expires.empty() || signKey.empty() || output.empty()) {
        command.Fail("--delegate needs --expires, --sign-key and --output (see --help)");
    }
    // The length is part of the decoding: only text that yields exactly a public key's bytes is
    // accepted.
    const auto onlineKey = DecodeHex(onlineKeyHex, ed25519::kPublicKeyBytes);
    if (!onlineKey) {
        command.Fail("--delegate takes the 64 hex digits of the online key");
    }
    const SigningKey key = LoadKey(command, signKey);
    // Delegating to the signing key itself would defeat the split between an offline and an online
    // key. The comparison needs the loaded key, so the key comes before the body.
    if (key.PublicKey() == *onlineKey) {
        command.Fail("the online key must not be the offline one");
    }
    const std::string body =
        SerializeDelegation({product::kEdition, *onlineKey, ReadExpiry(command, expires)});
    WriteFile(command, output, signed_text::Close(body, key.Sign(body)));
}

void GenerateKey(const CommandLine& options, const std::string& path) {
    const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    unsigned char raw[32];
    std::size_t length = sizeof(raw);
    // length goes in as the buffer's size and comes back as the number of bytes written. An
    // Ed25519 public key has 32, printed below as 64 hex digits.
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1) {
        options.Fail("no key could be made");
    }
    ::unlink(path.c_str());
    // The mode applies only to a file that open creates, hence the unlink before it: an existing
    // file would keep its own mode. O_EXCL makes the open fail if something has appeared at path
    // in between.
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    const std::unique_ptr<std::FILE, FileCloser> file(descriptor < 0 ? nullptr
                                                                     : ::fdopen(descriptor, "w"));
    // No cipher and no passphrase are given, so the PEM holds the key unencrypted, and the file's
    // mode is what keeps it to its owner.
    if (!file ||
        PEM_write_PrivateKey(file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        options.Fail("cannot write " + path);
    }
    std::cout << LowercaseHex(raw, length) << "\n";
}

std::string SignFile(const CommandLine& options, const std::string& path,
                     const std::string& keyFile) {
    const SigningKey key = LoadKey(options, keyFile);
    platform::MappedFile package;
    if (!package.Map(path)) {
        options.Fail("cannot read " + path);
    }
    // Ed25519 signs a message in one piece, so the whole package is mapped. The result is returned
    // as Sign gives it, and BuildPackage writes it unchanged to the ".sig" file; an empty one
    // means failure.
    std::string signature = key.Sign(package.data(), package.size());
    if (signature.empty()) {
        options.Fail("cannot sign " + path);
    }
    return signature;
}
