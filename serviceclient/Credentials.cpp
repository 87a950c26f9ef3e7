/*
 * Reads encrypted settings from an ini file beside the executable, with the key taken from the
 * same file. A value goes from hex to bytes, through AES in ECB mode, and then from UTF-8 to the
 * ANSI code page. Failures are not reported: hex that cannot be decoded adds nothing to the
 * output, and a Crypto++ exception ends the decryption quietly.
 */
#include "serviceclient/Credentials.h"

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/modes.h>

#include <algorithm>
#include <array>

#include "encoding/Hex.h"
#include "encoding/TextEncoding.h"
#include "platform/Module.h"
#include "platform/Path.h"
#include "platform/Profile.h"

namespace {

constexpr char kCredentialsFile[] = "autoupdate.ini";
// Two hex digits make a byte, so a value within this size carries at most 8 whole cipher blocks,
// 128 bytes.
constexpr std::size_t kValueBufferSize = 260;
constexpr std::size_t kAesKeySize = 16;

std::string CredentialsPath() {
    return platform::DirectoryPart(platform::GetModuleFilePath()) + platform::kPathSeparator +
           kCredentialsFile;
}

// The key is what "adk" decodes to, zero-extended or cut to 16 bytes.
std::array<std::uint8_t, kAesKeySize> ReadKey(const std::string& path) {
    std::string decoded;
    HexDecode(platform::ReadProfileValue(path, "main", "adk", "", kValueBufferSize), decoded);
    std::array<std::uint8_t, kAesKeySize> key{};
    // The smaller size bounds the copy: 20 decoded bytes give their first 16, and 3 leave 13 zeros
    // behind them.
    std::copy_n(decoded.begin(), std::min(decoded.size(), key.size()), key.begin());
    return key;
}

std::string ReadEncryptedSetting(const char* key) {
    const std::string path = CredentialsPath();
    const auto aesKey = ReadKey(path);
    return DecryptSetting(platform::ReadProfileValue(path, "msg", key, "", kValueBufferSize),
                          aesKey.data());
}

}  // namespace

std::string ReadAppKey() {
    return ReadEncryptedSetting("adkv1");
}

std::string ReadSigningSecret() {
    return ReadEncryptedSetting("ads");
}

std::string DecryptSetting(const std::string& hexText, const std::uint8_t* key) {
    if (hexText.empty()) {
        return {};
    }
    std::string raw;
    AesDecryptHex(hexText, raw, key);
    // raw still carries the zero padding; it goes in this conversion.
    return Utf8ToAnsi(raw);
}

void AesDecryptHex(const std::string& hexText, std::string& out, const std::uint8_t* key) {
    if (hexText.empty()) {
        return;
    }
    std::string cipher;
    if (!HexDecode(hexText, cipher)) {
        return;
    }
    // Only whole blocks are decrypted; a partial last block is dropped.
    cipher.resize(cipher.size() - cipher.size() % CryptoPP::AES::BLOCKSIZE);
    try {
        // Reads kAesKeySize bytes from key, whose length cannot be checked here.
        CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption decryption(key, kAesKeySize);
        // The source runs the whole decryption in its constructor and owns the filter, which owns
        // the sink, so nothing is deleted by hand.
        CryptoPP::StringSource source(cipher, true,
                                      new CryptoPP::StreamTransformationFilter(
                                          decryption, new CryptoPP::StringSink(out),
                                          CryptoPP::StreamTransformationFilter::ZEROS_PADDING));
    } catch (const CryptoPP::Exception&) {
    }
}
