// autoupdate-inspect: tells what an update left behind in an install
// directory: the client's version, the recorded packages and the fields of
// the launch tokens the client received.
#include <openssl/evp.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "install/ClientInspection.h"
#include "install/ProgressRecord.h"
#include "service/Conversions.h"

namespace {

constexpr char kUsage[] = R"(usage: autoupdate-inspect INSTALL_DIR TOKEN_KEY_HEX

Prints the ProductVersion of INSTALL_DIR/MarlowBridge.exe, the packages that
INSTALL_DIR/update.ini records, and for each line of the test client's log
(INSTALL_DIR/MarlowBridge.log) the four fields of its launch token,
decrypted with the 32-hex-digit key.
)";

struct CipherDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

std::string DecryptToken(const std::string& hex, const std::string& key) {
    std::string cipher;
    HexDecode(hex, cipher);
    std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter> context(EVP_CIPHER_CTX_new());
    std::string plain(cipher.size() + 16, '\0');
    int written = 0;
    int finished = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_128_ecb(), nullptr,
                           reinterpret_cast<const unsigned char*>(key.data()), nullptr) != 1) {
        return {};
    }
    EVP_CIPHER_CTX_set_padding(context.get(), 0);
    EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &written,
                      reinterpret_cast<const unsigned char*>(cipher.data()),
                      static_cast<int>(cipher.size()));
    EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + written,
                        &finished);
    plain.resize(static_cast<size_t>(written + finished));
    return plain.c_str();  // the zero padding goes
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::string(argv[1]) == "--help") {
        std::cerr << kUsage;
        return argc == 2 ? 0 : 2;
    }
    const std::string directory = argv[1];
    std::string key;
    if (std::string(argv[2]).size() != 32 || !HexDecode(argv[2], key) || key.size() != 16) {
        std::cerr << "autoupdate-inspect: the key must be 32 hex digits\n";
        return 2;
    }
    std::cout << "installed version: " << GetProductVersion(directory + "/MarlowBridge.exe")
              << "\n";
    for (const auto& [name, digest] : ReadInstalledPackages(directory + "/update.ini")) {
        std::cout << "recorded package: " << name << " (MD5 " << digest << ")\n";
    }
    std::ifstream log(directory + "/MarlowBridge.log");
    int launch = 0;
    for (std::string line; std::getline(log, line);) {
        const auto hex = line.substr(line.find_first_not_of(' '));
        const std::string token = DecryptToken(hex, key);
        std::cout << "launch " << ++launch << ": command line of " << line.size()
                  << " characters\n";
        std::istringstream fields(token);
        const char* names[] = {"updater directory", "edition", "service host", "web host"};
        std::string field;
        for (const char* name : names) {
            std::getline(fields, field, '|');
            std::cout << "  " << name << ": " << field << "\n";
        }
    }
    return 0;
}
