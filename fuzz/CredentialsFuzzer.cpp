// The values of autoupdate.ini: hex decoding and AES decryption, under a key
// taken from the input's first bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "encoding/Hex.h"
#include "serviceclient/Credentials.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::array<std::uint8_t, 16> key{};
    const std::size_t keyBytes = size < key.size() ? size : key.size();
    std::memcpy(key.data(), data, keyBytes);
    const std::string text(reinterpret_cast<const char*>(data) + keyBytes, size - keyBytes);
    std::string decoded;
    HexDecode(text, decoded);
    std::string raw;
    AesDecryptHex(text, raw, key.data());
    DecryptSetting(text, key.data());
    return 0;
}
