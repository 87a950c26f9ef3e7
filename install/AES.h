#pragma once

#include <cstdint>
#include <string>

// AES-128 (FIPS-197), encryption only, in ECB mode over a buffer in place. It
// encrypts the client's launch token; the client decrypts with the same key.
class AES {
public:
    static constexpr int kBlockSize = 16;
    static constexpr int kKeySize = 16;

    // Expands the 16 key bytes; the key itself is not kept.
    explicit AES(const std::uint8_t* key);
    virtual ~AES() = default;

    AES(const AES&) = delete;
    AES& operator=(const AES&) = delete;

    // Encrypts ceil(length / 16) blocks of buffer in place and returns buffer.
    // A length of 0 means a NUL-terminated string, NUL included; a length that
    // is then not positive does nothing. A length that is not a multiple of 16
    // also encrypts the bytes up to the end of its last block, which the
    // buffer must hold.
    std::uint8_t* Encrypt(std::uint8_t* buffer, std::int32_t length);

private:
    static constexpr int kRounds = 10;

    void FillSubstitutionTable();
    void ExpandKey(const std::uint8_t* key);
    void EncryptBlock(std::uint8_t* block) const;

    std::uint8_t substitution_[256];
    // Round keys as 4 x 4 matrices, row by row: row r holds key bytes r, r+4,
    // r+8 and r+12 of the round key.
    std::uint8_t roundKeys_[kRounds + 1][4][4];
};

// Zero-pads text to the next multiple of 16 strictly above its length (a text
// of whole blocks gains a block of zeros), encrypts it and returns two
// uppercase hex digits per byte.
std::string EncryptToHex(AES& aes, std::string text);
