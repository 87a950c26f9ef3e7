// Times the package signature check on a large package: by default 256 MiB
// of random bytes, signed with a fresh Ed25519 key.
//
//   signature-check-benchmark [MEBIBYTES]
#include <openssl/evp.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <string>

#include "wire/PackageSignature.h"

namespace {

namespace fs = std::filesystem;

// Lets unique_ptr release the key through OpenSSL's own free function, on every return from main
// after the key is made.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mebibytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    std::string dir = (fs::temp_directory_path() / "signature-bench-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
        return 1;
    }
    const std::string path = dir + "/package.zip";
    std::string bytes(mebibytes << 20, '\0');
    std::mt19937_64 random(7);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const auto value = random();
        std::memcpy(bytes.data() + i, &value, 8);
    }
    std::ofstream(path, std::ios::binary) << bytes;

    const std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    std::string publicKey(32, '\0');
    std::size_t length = publicKey.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(publicKey.data()),
                                &length);
    std::string signature(64, '\0');
    length = signature.size();
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key.get());
    EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &length,
                   reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    EVP_MD_CTX_free(context);
    bytes.clear();
    bytes.shrink_to_fit();

    const auto start = std::chrono::steady_clock::now();
    const bool valid = package_signature::Verify(path, signature, {publicKey});
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::cout << "signature check of " << mebibytes << " MiB: " << (valid ? "valid" : "INVALID")
              << " in " << elapsed.count() << " s\n";
    fs::remove_all(dir);
    return valid ? 0 : 1;
}
