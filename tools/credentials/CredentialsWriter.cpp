// autoupdate-credentials: writes the autoupdate.ini that the updater reads
// its service credentials from, in the encrypted form it expects.
#include <openssl/rand.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "install/AES.h"
#include "service/Conversions.h"

namespace {

constexpr char kUsage[] = R"(usage: autoupdate-credentials --appkey APPKEY --secret-file FILE
                              [--key HEX] --output autoupdate.ini

Writes the updater's credentials file: the application key and the signing
secret, each AES-128-ECB encrypted under the key (zero padding, hex), and the
key itself in hex.

  --appkey APPKEY     the application key the service knows this deployment by
  --secret-file FILE  a file whose first line is the signing secret ("-" reads
                      standard input); the secret is never printed
  --key HEX           the AES key, 32 hex digits (default: a random one)
  --output FILE       where to write the ini file (replaced)
  --help              this text
)";

[[noreturn]] void Fail(const std::string& message) {
    std::cerr << "autoupdate-credentials: " << message << "\n";
    std::exit(2);
}

std::string ReadSecret(const std::string& path) {
    std::string secret;
    if (path == "-") {
        std::getline(std::cin, secret);
    } else {
        std::ifstream file(path);
        if (!file) {
            Fail("cannot read the secret file " + path);
        }
        std::getline(file, secret);
    }
    if (!secret.empty() && secret.back() == '\r') {
        secret.pop_back();
    }
    if (secret.empty()) {
        Fail("the secret is empty");
    }
    return secret;
}

// Zero padding to whole blocks (none when the text already is), then
// AES-128-ECB: the form the updater decrypts.
std::string EncryptSetting(const std::string& text, const std::uint8_t* key) {
    std::vector<std::uint8_t> buffer((text.size() + 15) / 16 * 16, 0);
    std::memcpy(buffer.data(), text.data(), text.size());
    AES aes(key);
    aes.Encrypt(buffer.data(), static_cast<std::int32_t>(buffer.size()));
    std::string hex;
    HexEncode(std::string(buffer.begin(), buffer.end()), hex);
    return hex;
}

}  // namespace

int main(int argc, char** argv) {
    std::string appKey, secretFile, keyHex, output;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--help") {
            std::cout << kUsage;
            return 0;
        }
        if (i + 1 >= argc) {
            Fail("option " + name + " needs a value (see --help)");
        }
        const std::string value = argv[++i];
        if (name == "--appkey") {
            appKey = value;
        } else if (name == "--secret-file") {
            secretFile = value;
        } else if (name == "--key") {
            keyHex = value;
        } else if (name == "--output") {
            output = value;
        } else {
            Fail("unknown option " + name + " (see --help)");
        }
    }
    if (appKey.empty() || secretFile.empty() || output.empty()) {
        Fail("--appkey, --secret-file and --output are required (see --help)");
    }
    if (appKey.find_first_of("&=\r\n") != std::string::npos) {
        Fail("the appkey must not hold '&', '=' or line breaks: the form is not escaped");
    }
    std::string key;
    if (keyHex.empty()) {
        key.resize(16);
        if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), 16) != 1) {
            Fail("no random key could be had");
        }
        HexEncode(key, keyHex);
    } else if (keyHex.size() != 32 ||
               keyHex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos ||
               !HexDecode(keyHex, key)) {
        Fail("--key must be 32 hex digits");
    }
    const std::string secret = ReadSecret(secretFile);
    const auto* keyBytes = reinterpret_cast<const std::uint8_t*>(key.data());

    const std::string temporary = output + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << "[main]\r\nadk=" << keyHex
             << "\r\n[msg]\r\nadkv1=" << EncryptSetting(AnsiToUtf8(appKey), keyBytes)
             << "\r\nads=" << EncryptSetting(AnsiToUtf8(secret), keyBytes) << "\r\n";
        if (!file.flush()) {
            std::remove(temporary.c_str());
            Fail("cannot write " + output);
        }
    }
    if (std::rename(temporary.c_str(), output.c_str()) != 0) {
        std::remove(temporary.c_str());
        Fail("cannot write " + output);
    }
    std::cout << "autoupdate-credentials: wrote " << output << " for appkey " << appKey << "\n";
    return 0;
}
