/*
 * Checks AES-128 encryption block by block, with no chaining, against fixed known answers and
 * against OpenSSL as an independent reference. Two layers are exercised: AES::Encrypt, which works
 * in place on a caller's buffer, and EncryptToHex, which pads a text with zero bytes and returns
 * uppercase hex. The fixture's tests share one key and one cipher object, and the last three pin
 * down how Encrypt treats zero, partial and negative lengths.
 */
#include "install/AES.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "support/OpenSslReference.h"
#include "support/TestFiles.h"

namespace {

using openssl_reference::FromHex;
using openssl_reference::ToHex;

// Encrypts in place, so the buffer that held the plaintext is what gets turned back into hex. The
// length passed is in bytes, half the hex digits: the four-block case has 128 digits and passes
// 64. Plaintexts must be whole blocks, because a partial last block would be encrypted past the
// end of the buffer.
std::string EncryptBlocks(const std::string& keyHex, const std::string& plainHex) {
    const std::string key = FromHex(keyHex);
    AES aes(reinterpret_cast<const std::uint8_t*>(key.data()));
    std::string buffer = FromHex(plainHex);
    aes.Encrypt(reinterpret_cast<std::uint8_t*>(buffer.data()),
                static_cast<std::int32_t>(buffer.size()));
    return ToHex(buffer);
}

struct KnownAnswer {
    const char* source;
    const char* key;
    const char* plain;
    const char* cipher;
};

TEST(AESTest, MatchesPublishedAes128Vectors) {
    const KnownAnswer cases[] = {
        {"FIPS-197 appendix B", "2b7e151628aed2a6abf7158809cf4f3c",
         "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        {"FIPS-197 appendix C.1", "000102030405060708090a0b0c0d0e0f",
         "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"SP 800-38A F.1.1 ECB, four blocks", "2b7e151628aed2a6abf7158809cf4f3c",
         "6bc1bee22e409f96e93d7e117393172a"
         "ae2d8a571e03ac9c9eb76fac45af8e51"
         "30c81c46a35ce411e5fbc1191a0a52ef"
         "f69f2445df4f9b17ad2b417be66c3710",
         "3ad77bb40d7a3660a89ecaf32466ef97"
         "f5d3d58503b9699de785895a96fdbaaf"
         "43b1cd7f598ece23881b00e3ed030688"
         "7b0c785e27e8ad3f8223207104725dd4"},
        {"all-zero key and block", "00000000000000000000000000000000",
         "00000000000000000000000000000000", "66e94bd4ef8a2c3b884cfa59ca342b2e"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncryptBlocks(c.key, c.plain), c.cipher) << c.source;
    }
}

class EncryptToHexTest : public testing::Test {
protected:
    // Must stay declared before aes_, which is built from it: members are initialised in
    // declaration order.
    const std::uint8_t key_[16] = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                                   0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
    AES aes_{key_};
};

// The padded size is (length / 16 + 1) * 16 bytes, and each byte takes two hex digits. So 15 gives
// 16 bytes and 32 digits, while 16 already gives 32 bytes and 64 digits.
TEST_F(EncryptToHexTest, PadsToTheNextBlockStrictlyAboveTheLength) {
    const struct {
        size_t length;
        size_t hexLength;
    } cases[] = {{0, 32}, {1, 32}, {15, 32}, {16, 64}, {17, 64}, {31, 64}, {32, 96}, {48, 128}};
    for (const auto& c : cases) {
        const std::string hex = EncryptToHex(aes_, std::string(c.length, 'x'));
        EXPECT_EQ(hex.size(), c.hexLength) << "length " << c.length;
        EXPECT_EQ(hex, testing_support::ToUpper(hex)) << "uppercase digits";
    }
}

TEST_F(EncryptToHexTest, EmptyTextIsOneEncryptedZeroBlock) {
    EXPECT_EQ(EncryptToHex(aes_, ""),
              testing_support::ToUpper(
                  ToHex(openssl_reference::AesEcbEncrypt(key_, std::string(16, '\0')))));
}

TEST_F(EncryptToHexTest, WholeBlockTextGainsTheSameZeroBlockForEveryInput) {
    const std::string zeroBlock = EncryptToHex(aes_, "");
    const std::string first = EncryptToHex(aes_, "0123456789abcdef");
    const std::string second = EncryptToHex(aes_, "fedcba9876543210");
    // Offset 32 skips the hex of the first 16-byte block, leaving only the padding block.
    EXPECT_EQ(first.substr(32), zeroBlock);
    EXPECT_EQ(second.substr(32), zeroBlock);
    EXPECT_NE(first.substr(0, 32), second.substr(0, 32));
}

TEST_F(EncryptToHexTest, EqualBlocksEncryptEqually) {
    const std::string hex = EncryptToHex(aes_, "same 16 bytes!!!same 16 bytes!!!");
    EXPECT_EQ(hex.substr(0, 32), hex.substr(32, 32));
}

// Both directions against OpenSSL: what we encrypt OpenSSL decrypts, and the
// other way round, for texts of every length around the block boundaries.
TEST_F(EncryptToHexTest, AgreesWithOpenSsl) {
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(20261217);
    for (size_t length = 0; length <= 70; ++length) {
        std::string text(length, '\0');
        for (char& c : text) {
            // Yields codes 33 to 122, never NUL, so text bytes stay distinct from the zero
            // padding.
            c = static_cast<char>('!' + random() % 90);
        }
        const std::string ours = EncryptToHex(aes_, text);
        std::string padded = text;
        // Rounds down to a block boundary, then adds a block: 17 - 1 + 16 = 32, and 16 - 0 + 16 =
        // 32.
        padded.resize(length - length % 16 + 16, '\0');
        EXPECT_EQ(ours,
                  testing_support::ToUpper(ToHex(openssl_reference::AesEcbEncrypt(key_, padded))));
        EXPECT_EQ(openssl_reference::AesEcbDecrypt(key_, FromHex(ours)), padded);
    }
}

TEST_F(EncryptToHexTest, LengthZeroEncryptsTheStringAndItsNul) {
    char buffer[32] = "fifteen chars!!";  // 15 characters, the NUL makes 16
    char expected[32];
    // The plaintext is copied first, since Encrypt overwrites it.
    std::memcpy(expected, buffer, sizeof(buffer));
    aes_.Encrypt(reinterpret_cast<std::uint8_t*>(buffer), 0);
    const std::string firstBlock =
        openssl_reference::AesEcbEncrypt(key_, std::string(expected, 16));
    EXPECT_EQ(std::string(buffer, 16), firstBlock);
    EXPECT_EQ(std::memcmp(buffer + 16, expected + 16, 16), 0) << "second block untouched";
}

TEST_F(EncryptToHexTest, PartialLengthEncryptsItsWholeLastBlock) {
    std::string buffer(32, 'a');
    // Length 17 reaches one byte into the second block, yet all 32 bytes change, so a caller's
    // buffer must have room up to the block boundary.
    aes_.Encrypt(reinterpret_cast<std::uint8_t*>(buffer.data()), 17);
    EXPECT_EQ(buffer, openssl_reference::AesEcbEncrypt(key_, std::string(32, 'a')));
}

TEST_F(EncryptToHexTest, NegativeLengthLeavesTheBufferAlone) {
    std::string buffer(16, 'a');
    const auto* result = aes_.Encrypt(reinterpret_cast<std::uint8_t*>(buffer.data()), -5);
    EXPECT_EQ(result, reinterpret_cast<std::uint8_t*>(buffer.data()));
    EXPECT_EQ(buffer, std::string(16, 'a'));
}

}  // namespace
