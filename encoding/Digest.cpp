/*
 * Computes MD5 and SHA-256 digests as lowercase hex and compares texts in constant time. A
 * StreamDigest owns one OpenSSL context: the constructor starts it, Update feeds it, and HexDigest
 * finishes it and starts it again, so one object can serve several digests in turn. FileMd5Hex
 * drives such a stream chunk by chunk, while Md5Hex goes through Crypto++ and HexEncode.
 */
#include "encoding/Digest.h"

// Has to precede md5.h, which otherwise warns about the weak algorithm.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/filters.h>
#include <cryptopp/md5.h>
#include <openssl/evp.h>

#include <fstream>
#include <vector>

#include "encoding/Hex.h"

namespace {

constexpr std::size_t kFileChunkSize = 1 << 20;

}  // namespace

// OpenSSL's digests, written in assembly, hash downloads faster than
// Crypto++'s. A context that fails once gives no digest, which matches
// nothing.
struct StreamDigest::State {
    struct ContextFree {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };

    void Start() {
        usable = context && EVP_DigestInit_ex(context.get(),
                                              kind == DigestKind::Md5 ? EVP_md5() : EVP_sha256(),
                                              nullptr) == 1;
    }

    DigestKind kind = DigestKind::Md5;
    std::unique_ptr<EVP_MD_CTX, ContextFree> context{EVP_MD_CTX_new()};
    bool usable = false;
};

StreamDigest::StreamDigest(DigestKind kind) : state_(std::make_unique<State>()) {
    // Start picks the algorithm from kind, so kind is set first.
    state_->kind = kind;
    state_->Start();
}

StreamDigest::~StreamDigest() = default;

void StreamDigest::Update(const void* data, std::size_t size) {
    // After one failed update the && skips all later ones, so no digest is given for data with a
    // gap.
    state_->usable = state_->usable && EVP_DigestUpdate(state_->context.get(), data, size) == 1;
}

std::string StreamDigest::HexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done =
        state_->usable && EVP_DigestFinal_ex(state_->context.get(), digest, &length) == 1;
    // A finished context takes no more data until it is initialised again. The outcome is already
    // kept in done, because Start overwrites usable.
    state_->Start();
    return done ? LowercaseHex(digest, length) : std::string();
}

std::string Sha256Hex(const void* data, std::size_t size) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) != 1) {
        return {};
    }
    return LowercaseHex(digest, length);
}

std::string FileMd5Hex(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return {};
    }
    StreamDigest md5(DigestKind::Md5);
    std::vector<char> chunk(kFileChunkSize);
    // A short last read fails but still leaves gcount() bytes to hash: 2.5 MiB gives two full
    // chunks, then 524288 bytes, then a count of 0 that ends the loop.
    while (file.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) ||
           file.gcount() > 0) {
        md5.Update(chunk.data(), static_cast<std::size_t>(file.gcount()));
    }
    // Without eof the loop ended on a read error, and the digest would cover only part of the
    // file.
    return file.eof() ? md5.HexDigest() : std::string();
}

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

// Takes as long whatever the first differing byte, so that the time of a
// refusal tells nothing about the expected text.
bool EqualInConstantTime(const std::string& expected, const std::string& given) {
    unsigned char difference = expected.size() == given.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Differences accumulate through |= with no early exit: "ab" against "ac" leaves 0x62 ^
        // 0x63 = 1. Positions past the end of given count as 0.
        difference |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
    }
    return difference == 0;
}
