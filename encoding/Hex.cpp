/*
 * Converts between bytes and hex text in two ways. HexDecode and HexEncode append to the caller's
 * string through Crypto++ filters, and the decoder tolerates stray characters. DecodeHex and
 * IsLowercaseHex instead demand an exact length and valid digits throughout, while RandomHex
 * passes OpenSSL's random bytes to LowercaseHex.
 */
#include "encoding/Hex.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <openssl/rand.h>

#include <vector>

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::optional<std::string> DecodeHex(const std::string& text, std::size_t bytes) {
    // With the length settled here, the index 2 * i + 1 below stays inside text.
    if (text.size() != bytes * 2) {
        return std::nullopt;
    }
    std::string raw(bytes, '\0');
    for (std::size_t i = 0; i < bytes; ++i) {
        const int high = HexDigitValue(text[2 * i]);
        const int low = HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For "3f" this is 3 * 16 + 15 = 63.
        raw[i] = static_cast<char>(high * 16 + low);
    }
    return raw;
}

bool IsLowercaseHex(const std::string& text, std::size_t bytes) {
    if (text.size() != bytes * 2) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> random(bytes);
    // Zero bytes skip the random source and give an empty string, the same result as a failure.
    if (bytes > 0 && RAND_bytes(random.data(), static_cast<int>(bytes)) != 1) {
        return {};
    }
    return LowercaseHex(random.data(), random.size());
}

bool HexDecode(const std::string& text, std::string& out) {
    if (text.empty()) {
        return false;
    }
    try {
        // Passing true pumps the whole text inside the constructor, so decoding is over once
        // source exists. The source owns the filters made with new and deletes them.
        CryptoPP::StringSource source(text, true,
                                      new CryptoPP::HexDecoder(new CryptoPP::StringSink(out)));
        return true;
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

void HexEncode(const std::string& bytes, std::string& out) {
    if (bytes.empty()) {
        return;
    }
    try {
        constexpr bool kUppercase = false;
        constexpr int kNoGroups = 0;
        CryptoPP::StringSource source(bytes, true,
                                      new CryptoPP::HexEncoder(new CryptoPP::StringSink(out),
                                                               kUppercase, kNoGroups, ":", ""));
    } catch (const CryptoPP::Exception&) {
    }
}

std::string LowercaseHex(const void* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    // Unsigned, so that 0xa7 shifts to 10 and picks 'a'; a negative char would index before
    // kDigits.
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string hex(size * 2, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        hex[2 * i] = kDigits[bytes[i] >> 4];
        hex[2 * i + 1] = kDigits[bytes[i] & 0x0f];
    }
    return hex;
}
