#include "wire/SigningKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>

#include "wire/Ed25519.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct ContextDeleter {
    void operator()(const EVP_MD_CTX* context) const {
        EVP_MD_CTX_free(const_cast<EVP_MD_CTX*>(context));
    }
};

}  // namespace

std::optional<SigningKey> SigningKey::Load(const std::string& path, std::string& problem) {
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "r"));
    if (!file) {
        problem = "cannot read " + path;
        return std::nullopt;
    }
    std::shared_ptr<EVP_PKEY> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr),
                                  EVP_PKEY_free);
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
        problem = "cannot read an Ed25519 private key from " + path;
        return std::nullopt;
    }
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> prepared(EVP_MD_CTX_new());
    if (!prepared ||
        EVP_DigestSignInit(prepared.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
        problem = "cannot sign with the key in " + path;
        return std::nullopt;
    }
    return SigningKey(std::move(key),
                      std::shared_ptr<const EVP_MD_CTX>(prepared.release(), ContextDeleter()));
}

std::string SigningKey::Sign(const void* data, std::size_t size) const {
    const std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    std::string signature(ed25519::kSignatureBytes, '\0');
    std::size_t length = signature.size();
    static const unsigned char kEmpty = 0;
    if (!context || EVP_MD_CTX_copy_ex(context.get(), prepared_.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       size == 0 ? &kEmpty : static_cast<const unsigned char*>(data), size) != 1 ||
        length != ed25519::kSignatureBytes) {
        return {};
    }
    return signature;
}

std::string SigningKey::PublicKey() const {
    std::string raw(ed25519::kPublicKeyBytes, '\0');
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()),
                                    &length) != 1 ||
        length != raw.size()) {
        return {};
    }
    return raw;
}
