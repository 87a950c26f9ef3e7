/*
 * Computes AES-128-ECB, MD5 and Ed25519 results through OpenSSL's EVP interface, as expected
 * values for tests. Both AES directions share one routine, and EncryptSetting builds on it with
 * the hex helpers and its own zero padding. The Ed25519 functions rebuild the key from the seed on
 * each call, so no state is kept between calls.
 */
#include "support/OpenSslReference.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

namespace openssl_reference {

namespace {

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// The key must hold 16 bytes, as its length is not passed on. The flag becomes OpenSSL's 1 for
// encrypting or 0 for decrypting.
std::string RunAesEcb(const std::uint8_t* key, const std::string& input, bool encrypt) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt) != 1) {
        throw std::runtime_error("EVP_CipherInit_ex failed");
    }
    // Must follow the init call. Without padding, input that is not whole blocks makes the final
    // step fail, and this throws.
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    // Leaves room for the extra block that EVP_CipherUpdate may write. For 32 bytes of input the
    // buffer is 48 long, and the resize below cuts it back to 32.
    std::string output(input.size() + 16, '\0');
    int written = 0;
    int finished = 0;
    auto* out = reinterpret_cast<unsigned char*>(output.data());
    if (EVP_CipherUpdate(context.get(), out, &written,
                         reinterpret_cast<const unsigned char*>(input.data()),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out + written, &finished) != 1) {
        throw std::runtime_error("AES-128-ECB failed");
    }
    output.resize(static_cast<size_t>(written + finished));
    return output;
}

}  // namespace

std::string AesEcbEncrypt(const std::uint8_t* key, const std::string& plain) {
    return RunAesEcb(key, plain, true);
}

std::string AesEcbDecrypt(const std::uint8_t* key, const std::string& cipher) {
    return RunAesEcb(key, cipher, false);
}

std::string Md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("EVP_Digest failed");
    }
    return ToHex(std::string(reinterpret_cast<char*>(digest), length));
}

std::string EncryptSetting(const std::string& keyHex, const std::string& plain) {
    std::string key = FromHex(keyHex);
    // Fills a short key with zero bytes and cuts a longer one to its first 16.
    key.resize(16, '\0');
    std::string padded = plain;
    // Rounds up to whole blocks: 5 bytes become 16, 16 stay 16, 17 become 32.
    padded.resize((plain.size() + 15) / 16 * 16, '\0');
    return ToHex(AesEcbEncrypt(reinterpret_cast<const std::uint8_t*>(key.data()), padded));
}

std::string ToHex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    // Unsigned, as a negative char would give a negative index into the digits. 0xA5 becomes "a5".
    for (const unsigned char byte : bytes) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}

std::string FromHex(const std::string& hex) {
    std::string bytes;
    // A last digit without a partner is dropped: "abc" gives the single byte 0xAB. A pair that
    // starts with no hex digit makes stoi throw.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace openssl_reference

namespace openssl_reference {

namespace {

struct PkeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The seed is 32 raw bytes, not hex; OpenSSL makes no key from another length.
std::unique_ptr<EVP_PKEY, PkeyDeleter> Ed25519Key(const std::string& seed) {
    return std::unique_ptr<EVP_PKEY, PkeyDeleter>(EVP_PKEY_new_raw_private_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()),
        seed.size()));
}

}  // namespace

std::string Ed25519PublicKey(const std::string& seed) {
    const auto key = Ed25519Key(seed);
    std::string raw(32, '\0');
    std::size_t length = raw.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
    return raw;
}

std::string Ed25519Sign(const std::string& seed, const std::string& message) {
    const auto key = Ed25519Key(seed);
    const std::unique_ptr<EVP_MD_CTX, MdContextDeleter> context(EVP_MD_CTX_new());
    std::string signature(64, '\0');
    std::size_t length = signature.size();
    // No digest is named because Ed25519 does its own hashing; for the same reason the message is
    // signed in one call, not in pieces.
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return signature;
}

std::string Ed25519PrivateKeyPem(const std::string& seed) {
    const auto key = Ed25519Key(seed);
    const std::unique_ptr<BIO, int (*)(BIO*)> memory(BIO_new(BIO_s_mem()), BIO_free);
    // No cipher is given, so the key is written unencrypted.
    PEM_write_bio_PrivateKey(memory.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long length = BIO_get_mem_data(memory.get(), &data);
    // data points into the BIO's own memory, so the text is copied before the BIO is freed on
    // return.
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace openssl_reference
