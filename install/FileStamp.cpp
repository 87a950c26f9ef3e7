/*
 * Builds, writes out, parses and checks stamps that pair a file's size with a digest. The digest's
 * prefix names its kind, and it stays part of the string throughout: FromText accepts only the two
 * known kinds, and FileMatchesStamp picks the hash by it. Both checks read the file through
 * ReadWhole, then compare the freshly made digest text with the stamp's.
 */
#include "install/FileStamp.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>
#include <vector>

#include "encoding/Hex.h"
#include "platform/InputFile.h"

namespace {

constexpr char kCrc32Prefix[] = "crc32:";
constexpr char kSha256Prefix[] = "sha256:";
constexpr std::size_t kCrc32Digits = 8;
constexpr std::size_t kSha256Digits = 64;
constexpr std::size_t kReadChunk = 1 << 20;

// Uppercase is refused because digests are compared as text, and the ones computed here are
// lowercase.
bool IsLowerHex(const std::string& text, std::size_t from, std::size_t digits) {
    return text.size() == from + digits &&
           text.find_first_not_of("0123456789abcdef", from) == std::string::npos;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// Hands the file's bytes to sink chunk by chunk; false when it cannot be
// read whole or is not size bytes long.
template <typename Sink>
bool ReadWhole(const platform::FilePath& path, std::uint64_t size, Sink sink) {
    platform::InputFile file;
    // A different size settles the answer before any byte is read or hashed.
    if (!file.Open(path) || file.Size() != size) {
        return false;
    }
    // Between one byte and kReadChunk, so a small file gets a small buffer. An empty file still
    // gets one byte, but the loop does not run and sink is never called.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(size, 1), kReadChunk)));
    for (std::uint64_t offset = 0; offset < size;) {
        const std::size_t read = file.ReadAt(offset, buffer.data(), buffer.size());
        // No progress before size is reached ends the read as a failure; otherwise the loop would
        // never finish.
        if (read == 0) {
            return false;
        }
        sink(buffer.data(), read);
        offset += read;
    }
    return true;
}

// Here hex is the whole digest, "crc32:" included, as is the text that FileStamp::Crc32 builds for
// the comparison. An empty file leaves the sum at 0 and matches "crc32:00000000".
bool MatchesCrc32(const platform::FilePath& path, std::uint64_t size, const std::string& hex) {
    uLong crc = crc32_z(0, nullptr, 0);
    return ReadWhole(path, size,
                     [&](const unsigned char* data, std::size_t length) {
                         crc = crc32_z(crc, data, length);
                     }) &&
           FileStamp::Crc32(size, static_cast<std::uint32_t>(crc)).digest == hex;
}

struct DigestDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

bool MatchesSha256(const platform::FilePath& path, std::uint64_t size, const std::string& hex) {
    const std::unique_ptr<EVP_MD_CTX, DigestDeleter> context(EVP_MD_CTX_new());
    bool hashed = context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1;
    hashed = hashed && ReadWhole(path, size, [&](const unsigned char* data, std::size_t length) {
                 hashed = hashed && EVP_DigestUpdate(context.get(), data, length) == 1;
             });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!hashed || EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
        return false;
    }
    // As with the CRC, hex carries its prefix, so the prefix is put before the computed digits.
    return kSha256Prefix + LowercaseHex(digest, length) == hex;
}

}  // namespace

FileStamp FileStamp::Crc32(std::uint64_t size, std::uint32_t crc) {
    char hex[kCrc32Digits + 1];
    // Padded with zeros to the eight digits that FromText demands: 0x1a2b becomes "00001a2b".
    std::snprintf(hex, sizeof(hex), "%08x", static_cast<unsigned>(crc));
    return {size, kCrc32Prefix + std::string(hex)};
}

// The digits are taken as given; they must be 64 lowercase ones for the stamp to survive ToText
// and FromText.
FileStamp FileStamp::Sha256(std::uint64_t size, const std::string& hex) {
    return {size, kSha256Prefix + hex};
}

std::string FileStamp::ToText() const {
    return std::to_string(size) + ":" + digest;
}

std::optional<FileStamp> FileStamp::FromText(const std::string& text) {
    FileStamp stamp;
    const char* end = text.data() + text.size();
    // Parses "12:crc32:0000abcd" as size 12 and stops at the first colon; the rest is the digest.
    // A sign, a leading space or a number too large for 64 bits yields nullopt.
    const auto [rest, error] = std::from_chars(text.data(), end, stamp.size);
    if (error != std::errc() || rest == text.data() || rest == end || *rest != ':') {
        return std::nullopt;
    }
    stamp.digest.assign(rest + 1, end);
    // The sizeof counts the terminating null, hence the - 1: 6 prefix characters and 8 digits make
    // exactly 14.
    const bool crc = StartsWith(stamp.digest, kCrc32Prefix) &&
                     IsLowerHex(stamp.digest, sizeof(kCrc32Prefix) - 1, kCrc32Digits);
    const bool sha = StartsWith(stamp.digest, kSha256Prefix) &&
                     IsLowerHex(stamp.digest, sizeof(kSha256Prefix) - 1, kSha256Digits);
    if (!crc && !sha) {
        return std::nullopt;
    }
    return stamp;
}

bool FileMatchesStamp(const platform::FilePath& path, const FileStamp& stamp) {
    if (StartsWith(stamp.digest, kCrc32Prefix)) {
        return MatchesCrc32(path, stamp.size, stamp.digest);
    }
    if (StartsWith(stamp.digest, kSha256Prefix)) {
        return MatchesSha256(path, stamp.size, stamp.digest);
    }
    return false;
}
