/*
 * Checks a detached Ed25519 signature over a package file with OpenSSL. Verify tests the lengths
 * of its inputs, has ReadWhole load the file into one buffer and hands that buffer to a one-shot
 * verification. An unreadable file, a refused key and a wrong signature all give false, so a
 * caller cannot tell them apart.
 */
#include "install/PackageSignature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "platform/InputFile.h"

namespace package_signature {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

constexpr std::size_t kReadBytes = 1 << 20;

// The whole package, read rather than mapped: a read error of a mapped view
// (a network share, a bad sector) would end the process; a failed read only
// fails the check. Ed25519 verifies the whole message in one call.
std::optional<std::vector<unsigned char>> ReadWhole(const std::string& path) {
    platform::InputFile file;
    if (!file.Open(platform::PathFromAnsi(path))) {
        return std::nullopt;
    }
    try {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(file.Size()));
        // A read may return less than asked, so the offset advances by what came: a file of 2.5
        // MiB takes at least three reads.
        for (std::size_t offset = 0; offset < bytes.size();) {
            const std::size_t read = file.ReadAt(offset, bytes.data() + offset,
                                                 std::min(kReadBytes, bytes.size() - offset));
            // Zero before the buffer is full means a failed read or a file that shrank since Open;
            // the unfilled rest must not be verified as if it were content.
            if (read == 0) {
                return std::nullopt;
            }
            offset += read;
        }
        return bytes;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

}  // namespace

bool Verify(const std::string& path, const std::string& signature, const std::string& publicKey) {
    if (signature.size() != kSignatureBytes || publicKey.size() != kPublicKeyBytes) {
        return false;
    }
    const auto message = ReadWhole(path);
    if (!message) {
        return false;
    }
    const std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
        publicKey.size()));
    const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    // The digest type stays null because Ed25519 does its own hashing; OpenSSL refuses a digest
    // here.
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    // An empty vector's data() may be null, so an empty file is passed as a valid pointer with
    // length 0.
    static const unsigned char kEmpty = 0;
    // Only 1 means a match: a mismatch gives 0 and other errors may be negative, which would count
    // as true without the comparison.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), message->empty() ? &kEmpty : message->data(),
                            message->size()) == 1;
}

}  // namespace package_signature
