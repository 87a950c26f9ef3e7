/*
 * Converts between raw bytes, hex, MD5 digests and code pages. Md5Digest hashes piece by piece and
 * serves FileMd5Hex, while Md5Hex hashes a whole string; both end in HexEncode and so give
 * lower-case hex. Functions with an out parameter append to it, so the caller should pass an empty
 * string.
 */
#include "service/Conversions.h"

// Must come before md5.h, which otherwise warns that the hash is weak.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>

#include <fstream>
#include <vector>

#include "platform/CodePage.h"

namespace {

// One mebibyte: memory use stays the same however large the file is.
constexpr std::size_t kFileChunkSize = 1 << 20;

}  // namespace

struct Md5Digest::State {
    CryptoPP::Weak1::MD5 md5;
};

Md5Digest::Md5Digest() : state_(std::make_unique<State>()) {}

// Defaulted here because unique_ptr can delete State only where the type is complete.
Md5Digest::~Md5Digest() = default;

void Md5Digest::Update(const void* data, std::size_t size) {
    state_->md5.Update(static_cast<const CryptoPP::byte*>(data), size);
}

// Final also restarts the hash, so a second call without new data returns the digest of empty
// input.
std::string Md5Digest::HexDigest() {
    std::string digest(CryptoPP::Weak1::MD5::DIGESTSIZE, '\0');
    state_->md5.Final(reinterpret_cast<CryptoPP::byte*>(digest.data()));
    std::string hex;
    HexEncode(digest, hex);
    return hex;
}

std::string FileMd5Hex(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    Md5Digest md5;
    std::vector<char> chunk(kFileChunkSize);
    // A short last read fails but still delivers bytes. A file of 1572864 bytes gives a chunk of
    // 1048576, then a failed read with 524288 in gcount, then one with 0, which ends the loop.
    while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) ||
           file.gcount() > 0) {
        md5.Update(chunk.data(), static_cast<std::size_t>(file.gcount()));
    }
    // A read error midway gives an empty string, as an unopened file does, rather than the digest
    // of a part.
    return file.eof() ? md5.HexDigest() : std::string();
}

bool HexDecode(const std::string& text, std::string& out) {
    if (text.empty()) {
        return false;
    }
    try {
        // The source owns the filters allocated here and runs all the text through them in its
        // constructor. The decoder skips characters that are not hex digits.
        CryptoPP::StringSource source(text, true,
                                      new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
        return true;
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

void HexEncode(const std::string& bytes, std::string& out) {
    if (bytes.empty()) {
        return;
    }
    try {
        constexpr bool kUppercase = false;
        constexpr int kNoGroups = 0;
        CryptoPP::StringSource source(bytes, true,
                                      new CryptoPP::HexEncoder(new CryptoPP::StringSink(out),
                                                               kUppercase, kNoGroups, ":", ""));
    } catch (const CryptoPP::Exception&) {
    }
}

// Empty bytes leave out as it was; they do not produce the MD5 of empty input.
void Md5Hex(const std::string& bytes, std::string& out) {
    if (bytes.empty()) {
        return;
    }
    std::string digest;
    try {
        CryptoPP::Weak1::MD5 md5;
        CryptoPP::StringSource source(
            bytes, true, new CryptoPP::HashFilter(md5, new CryptoPP::StringSink(digest)));
    } catch (const CryptoPP::Exception&) {
        return;
    }
    HexEncode(digest, out);
}

std::string AnsiToUtf8(const std::string& text) {
    return platform::ConvertCodePage(text, platform::CodePage::Ansi, platform::CodePage::Utf8);
}

std::string Utf8ToAnsi(const std::string& text) {
    return platform::ConvertCodePage(text, platform::CodePage::Utf8, platform::CodePage::Ansi);
}

std::string Int64ToString(std::int64_t value) {
    return std::to_string(value);
}
