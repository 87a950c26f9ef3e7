#pragma once

#include <cstddef>
#include <memory>
#include <string>

// Digests of the service protocol and of package files, in lowercase hex.
// None throws.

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

// Whether the two texts are equal, in a time that does not depend on where
// they differ: signatures, digests and tokens are compared with it.
bool EqualInConstantTime(const std::string& expected, const std::string& given);
