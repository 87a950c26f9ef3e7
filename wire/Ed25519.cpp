#include "wire/Ed25519.h"

#include <openssl/evp.h>

#include <memory>

namespace ed25519 {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool Verify(const std::string& message, const std::string& signature,
            const std::string& publicKey) {
    if (signature.size() != kSignatureBytes || publicKey.size() != kPublicKeyBytes) {
        return false;
    }
    const std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
        publicKey.size()));
    const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    if (!key || !context ||
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        return false;
    }
    static const unsigned char kEmpty = 0;
    return EVP_DigestVerify(
               context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
               signature.size(),
               message.empty() ? &kEmpty : reinterpret_cast<const unsigned char*>(message.data()),
               message.size()) == 1;
}

bool VerifyAny(const std::string& message, const std::string& signature,
               const std::vector<std::string>& publicKeys) {
    for (const std::string& key : publicKeys) {
        if (Verify(message, signature, key)) {
            return true;
        }
    }
    return false;
}

}  // namespace ed25519
