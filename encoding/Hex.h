#pragma once

#include <cstddef>
#include <optional>
#include <string>

// Hex text: the protocol's (Crypto++'s filters, as the service has always
// read and written it) and the strict forms that signed files take. None
// throws.

// Appends the bytes of the hex digits in text to out: 0-9, A-F and a-f are
// taken, every other character is skipped, a lone last digit is dropped.
// False when text is empty or the decoder fails.
bool HexDecode(const std::string& text, std::string& out);

// Appends two lowercase hex digits per byte, without separators.
void HexEncode(const std::string& bytes, std::string& out);

// What HexEncode writes for size bytes at data, without Crypto++'s filter
// chain: digests, keys and signatures, some of them made for every answer.
std::string LowercaseHex(const void* data, std::size_t size);
inline std::string LowercaseHex(const std::string& bytes) {
    return LowercaseHex(bytes.data(), bytes.size());
}

// The raw bytes of exactly bytes * 2 hex digits (either case); nullopt for
// any other text. Signed files take no other form.
std::optional<std::string> DecodeHex(const std::string& text, std::size_t bytes);

// Whether text is exactly bytes * 2 lowercase hex digits, as digests are
// written.
bool IsLowercaseHex(const std::string& text, std::size_t bytes);

// The value of a hex digit (either case); -1 for any other character.
int HexDigitValue(char c);

// bytes random bytes from the system's random source, as 2 * bytes
// lowercase hex digits; empty when the source fails.
std::string RandomHex(std::size_t bytes);
