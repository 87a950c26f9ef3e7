#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Conversions and digests of the service protocol. None throws; each does
// nothing with an empty input.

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

// Appends the MD5 digest of bytes as 32 lowercase hex digits.
void Md5Hex(const std::string& bytes, std::string& out);

// SHA-256 of size bytes, as 64 lowercase hex digits.
std::string Sha256Hex(const void* data, std::size_t size);

enum class DigestKind { Md5, Sha256 };

// A digest over bytes that arrive in pieces (a download, a file read in
// chunks).
class StreamDigest {
public:
    explicit StreamDigest(DigestKind kind);
    ~StreamDigest();
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;

    void Update(const void* data, std::size_t size);
    // The lowercase hex digits of everything so far; starts anew after.
    std::string HexDigest();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The MD5 of the file at path in 32 lowercase hex digits, read in chunks;
// empty when it cannot be read.
std::string FileMd5Hex(const std::string& path);

// Code-page conversions of text up to its first NUL; see platform/CodePage.h.
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);

// Signed decimal text, "-" for negatives.
std::string Int64ToString(std::int64_t value);
