/*
 * Computes AES-128 from its arithmetic instead of from stored tables: the constructor builds the
 * S-box, then derives the round keys through it, and encryption only reads both. Encrypt handles
 * each 16-byte block on its own, so nothing carries over from one block or call to the next.
 * EncryptToHex pads a text, encrypts it with the caller's AES and spells the result in hex.
 */
#include "install/AES.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Multiplication by x in GF(2^8) with the AES reduction polynomial.
std::uint8_t Times2(std::uint8_t value) {
    // A set top bit is shifted out as x^8, and 0x1B folds it back in: 0xAE gives 0x15C ^ 0x1B =
    // 0x147, cut to 0x47.
    return static_cast<std::uint8_t>((value << 1) ^ ((value & 0x80) ? 0x1B : 0x00));
}

std::uint8_t RotateLeft(std::uint8_t value, int bits) {
    return static_cast<std::uint8_t>((value << bits) | (value >> (8 - bits)));
}

}  // namespace

AES::AES(const std::uint8_t* key) {
    FillSubstitutionTable();
    ExpandKey(key);
}

// The S-box is computed rather than copied: the multiplicative inverse in
// GF(2^8) followed by the affine transformation of FIPS-197. Walking p over
// powers of 3 and q over powers of 1/3 keeps q the inverse of p.
void AES::FillSubstitutionTable() {
    std::uint8_t p = 1;
    std::uint8_t q = 1;
    // Powers of 3 reach all 255 nonzero bytes before p is 1 again, so the entry for 1 is written
    // last. The first pass makes p 0x03 and q 0xF6, and stores 0x7B.
    do {
        p = static_cast<std::uint8_t>(p ^ Times2(p));
        q ^= static_cast<std::uint8_t>(q << 1);
        q ^= static_cast<std::uint8_t>(q << 2);
        q ^= static_cast<std::uint8_t>(q << 4);
        if (q & 0x80) {
            q ^= 0x09;
        }
        substitution_[p] = static_cast<std::uint8_t>(q ^ RotateLeft(q, 1) ^ RotateLeft(q, 2) ^
                                                     RotateLeft(q, 3) ^ RotateLeft(q, 4) ^ 0x63);
    } while (p != 1);
    substitution_[0] = 0x63;  // zero has no inverse
}

void AES::ExpandKey(const std::uint8_t* key) {
    // Words w[0..43] of the key schedule, four bytes each.
    std::uint8_t words[4 * (kRounds + 1)][4];
    std::memcpy(words, key, kKeySize);
    std::uint8_t roundConstant = 0x01;
    for (int i = 4; i < 4 * (kRounds + 1); ++i) {
        std::uint8_t temp[4];
        std::memcpy(temp, words[i - 1], 4);
        if (i % 4 == 0) {
            // Kept because temp[0] is overwritten before temp[3] needs its old value.
            const std::uint8_t first = temp[0];
            temp[0] = static_cast<std::uint8_t>(substitution_[temp[1]] ^ roundConstant);
            temp[1] = substitution_[temp[2]];
            temp[2] = substitution_[temp[3]];
            temp[3] = substitution_[first];
            roundConstant = Times2(roundConstant);
        }
        for (int b = 0; b < 4; ++b) {
            words[i][b] = static_cast<std::uint8_t>(words[i - 4][b] ^ temp[b]);
        }
    }
    for (int round = 0; round <= kRounds; ++round) {
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 4; ++column) {
                // Words are the columns of the matrix, so this transposes: roundKeys_[0][1][2] is
                // byte 1 of word 2, key byte 9.
                roundKeys_[round][row][column] = words[4 * round + column][row];
            }
        }
    }
}

void AES::EncryptBlock(std::uint8_t* block) const {
    std::uint8_t state[4][4];
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // The block fills the state column by column: byte 6 lands in row 2, column 1.
            state[row][column] = block[row + 4 * column] ^ roundKeys_[0][row][column];
        }
    }
    for (int round = 1; round <= kRounds; ++round) {
        // SubBytes and ShiftRows: row r rotated left by r.
        std::uint8_t shifted[4][4];
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 4; ++column) {
                shifted[row][column] = substitution_[state[row][(column + row) % 4]];
            }
        }
        // MixColumns in every round but the last.
        for (int column = 0; column < 4; ++column) {
            const std::uint8_t a0 = shifted[0][column], a1 = shifted[1][column];
            const std::uint8_t a2 = shifted[2][column], a3 = shifted[3][column];
            if (round < kRounds) {
                // Saves multiplying by 3: a0 ^ all ^ Times2(a0 ^ a1) equals 2*a0 ^ 3*a1 ^ a2 ^ a3.
                // The copies a0 to a3 are needed since shifted is overwritten in place.
                const std::uint8_t all = a0 ^ a1 ^ a2 ^ a3;
                shifted[0][column] = a0 ^ all ^ Times2(a0 ^ a1);
                shifted[1][column] = a1 ^ all ^ Times2(a1 ^ a2);
                shifted[2][column] = a2 ^ all ^ Times2(a2 ^ a3);
                shifted[3][column] = a3 ^ all ^ Times2(a3 ^ a0);
            }
            for (int row = 0; row < 4; ++row) {
                state[row][column] = shifted[row][column] ^ roundKeys_[round][row][column];
            }
        }
    }
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            block[row + 4 * column] = state[row][column];
        }
    }
}

std::uint8_t* AES::Encrypt(std::uint8_t* buffer, std::int32_t length) {
    if (length == 0) {
        length = static_cast<std::int32_t>(std::strlen(reinterpret_cast<const char*>(buffer))) + 1;
    }
    if (length <= 0) {
        return buffer;
    }
    // Rounds up: 17 bytes make 2 blocks, so 32 bytes of buffer are rewritten.
    const std::int32_t blocks = (length + kBlockSize - 1) / kBlockSize;
    for (std::int32_t i = 0; i < blocks; ++i) {
        EncryptBlock(buffer + i * kBlockSize);
    }
    return buffer;
}

std::string EncryptToHex(AES& aes, std::string text) {
    const auto length = static_cast<std::int32_t>(text.size());
    // 5 bytes become 16, 16 become 32 and empty text becomes 16, so empty text does not reach
    // Encrypt as length 0, which would make it measure a string.
    const std::int32_t padded = length - length % AES::kBlockSize + AES::kBlockSize;
    std::vector<std::uint8_t> buffer(static_cast<size_t>(padded), 0);
    std::memcpy(buffer.data(), text.data(), text.size());
    aes.Encrypt(buffer.data(), padded);

    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(buffer.size() * 2);
    for (const std::uint8_t byte : buffer) {
        hex.push_back(kDigits[byte >> 4]);
        hex.push_back(kDigits[byte & 0x0F]);
    }
    return hex;
}
