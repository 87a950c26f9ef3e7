/*
 * Checks that two encrypted settings read from an ini file come back as plain text, and how the
 * decryption beneath treats irregular input. The file tests write a real file and then call
 * readers that take no path, so the file has to lie where they look for it. The other tests call
 * the decryption directly with a key held in memory. Cipher texts come from a separate reference
 * helper, so the decryption is not checked against its own counterpart.
 */
#include "serviceclient/Credentials.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "support/OpenSslReference.h"
#include "support/TestFiles.h"

namespace {

using openssl_reference::FromHex;
using openssl_reference::ToHex;

const std::string kKeyHex = "8f1e2d3c4b5a69788796a5b4c3d2e1f0";

// autoupdate.ini is read from beside the executable, as the updater reads it.
class CredentialsFileTest : public testing::Test {
protected:
    // Runs after a failed test as well, so no test reads the settings of the one before it.
    void TearDown() override { std::remove(path_.c_str()); }

    void WriteIni(const std::string& content) { testing_support::WriteTextFile(path_, content); }

    // The sections matter as much as the names: the key belongs under [main] and both encrypted
    // values under [msg]. MissingKeysGiveEmptyValues puts adkv1 under [other], where it is not
    // found.
    void WriteCredentials(const std::string& adk, const std::string& appKeyHex,
                          const std::string& secretHex) {
        WriteIni("[main]\r\nadk=" + adk + "\r\n[msg]\r\nadkv1=" + appKeyHex +
                 "\r\nads=" + secretHex + "\r\n");
    }

    const std::string path_ =
        testing_support::JoinPath(testing_support::ExecutableDirectory(), "autoupdate.ini");
};

TEST_F(CredentialsFileTest, DecryptsWhatOpenSslEncrypted) {
    WriteCredentials(kKeyHex, openssl_reference::EncryptSetting(kKeyHex, "app-4711"),
                     openssl_reference::EncryptSetting(kKeyHex, "s3cret signing value"));
    EXPECT_EQ(ReadAppKey(), "app-4711");
    EXPECT_EQ(ReadSigningSecret(), "s3cret signing value");
}

TEST_F(CredentialsFileTest, MissingFileGivesEmptyValues) {
    // Covers a file left behind by a run that ended before its TearDown.
    std::remove(path_.c_str());
    EXPECT_EQ(ReadAppKey(), "");
    EXPECT_EQ(ReadSigningSecret(), "");
}

TEST_F(CredentialsFileTest, MissingKeysGiveEmptyValues) {
    WriteIni("[main]\r\nadk=" + kKeyHex + "\r\n[other]\r\nadkv1=00\r\n");
    EXPECT_EQ(ReadAppKey(), "");
    EXPECT_EQ(ReadSigningSecret(), "");
}

TEST_F(CredentialsFileTest, KeyReadsTheSameInEitherCaseAndWithSpaces) {
    std::string spaced;
    for (size_t i = 0; i < kKeyHex.size(); i += 2) {
        // Gives "8f 1e 2d " and so on, with a space after the last pair as well.
        spaced += kKeyHex.substr(i, 2) + " ";
    }
    for (const std::string& adk : {kKeyHex, testing_support::ToUpper(kKeyHex), spaced}) {
        WriteCredentials(
            adk, testing_support::ToUpper(openssl_reference::EncryptSetting(kKeyHex, "appkey")),
            openssl_reference::EncryptSetting(kKeyHex, "secret"));
        EXPECT_EQ(ReadAppKey(), "appkey") << adk;
        EXPECT_EQ(ReadSigningSecret(), "secret") << adk;
    }
}

TEST_F(CredentialsFileTest, ShortKeyIsExtendedWithZeroBytes) {
    // Twenty digits are 10 bytes; the 12 zeros appended for the encryption below supply the other
    // 6.
    const std::string shortKey = "0102030405060708090a";  // 10 bytes
    WriteCredentials(shortKey,
                     openssl_reference::EncryptSetting(shortKey + "000000000000", "short key"), "");
    EXPECT_EQ(ReadAppKey(), "short key");
}

TEST_F(CredentialsFileTest, LongKeyIsCutAfterSixteenBytes) {
    // The 12 extra digits are 6 bytes beyond the sixteenth. The value is encrypted without them,
    // so it decrypts only if they are ignored.
    WriteCredentials(kKeyHex + "ffeeddccbbaa",
                     openssl_reference::EncryptSetting(kKeyHex, "long key"), "");
    EXPECT_EQ(ReadAppKey(), "long key");
}

TEST_F(CredentialsFileTest, MissingKeyIsSixteenZeroBytes) {
    WriteIni("[msg]\r\nadkv1=" + openssl_reference::EncryptSetting("", "zero key") + "\r\n");
    EXPECT_EQ(ReadAppKey(), "zero key");
}

TEST_F(CredentialsFileTest, SixteenBytePlainTextKeepsAllSixteen) {
    // The text fills its block, leaving no padding zero in it that could mark the end.
    WriteCredentials(kKeyHex, openssl_reference::EncryptSetting(kKeyHex, "exactly16bytes!!"), "");
    EXPECT_EQ(ReadAppKey(), "exactly16bytes!!");
}

// The value is read through a 260-byte buffer: 259 hex digits give 129
// bytes, of which the 8 whole blocks are decrypted.
TEST_F(CredentialsFileTest, ValueIsCutAt259Characters) {
    // 320 bytes need at least 640 hex digits, far beyond the cut, so the result must be shortened
    // to 8 * 16 = 128 characters.
    const std::string plain(320, 'v');
    WriteCredentials(kKeyHex, openssl_reference::EncryptSetting(kKeyHex, plain), "");
    EXPECT_EQ(ReadAppKey(), plain.substr(0, 128));
}

class DecryptSettingTest : public testing::Test {
protected:
    std::string key_ = [] {
        std::string key = FromHex(kKeyHex);
        return key;
    }();
    // Points into key_, so it is valid only as long as key_ lives unchanged. No length goes with
    // it; the callee has to know that the key is 16 bytes.
    const std::uint8_t* keyBytes() const {
        return reinterpret_cast<const std::uint8_t*>(key_.data());
    }
};

TEST_F(DecryptSettingTest, EmptyInputGivesEmptyText) {
    EXPECT_EQ(DecryptSetting("", keyBytes()), "");
    // AesDecryptHex appends to its output instead of replacing it, so empty input leaves the old
    // content alone.
    std::string out = "kept";
    AesDecryptHex("", out, keyBytes());
    EXPECT_EQ(out, "kept");
}

TEST_F(DecryptSettingTest, RawDecryptionKeepsThePadding) {
    std::string out = ">";
    AesDecryptHex(openssl_reference::EncryptSetting(kKeyHex, "abc"), out, keyBytes());
    // The 3 characters are followed by 13 zero bytes to fill the 16-byte block. DecryptSetting is
    // the call that drops them.
    EXPECT_EQ(out, ">abc" + std::string(13, '\0'));
}

TEST_F(DecryptSettingTest, TwentyByteCiphertextDecryptsItsFirstBlockOnly) {
    const std::string cipher = openssl_reference::EncryptSetting(kKeyHex, "first block 16b!second");
    // 40 hex digits are 20 bytes: one whole block and 4 bytes that cannot be decrypted alone and
    // are dropped.
    const std::string twentyBytes = cipher.substr(0, 40);
    EXPECT_EQ(DecryptSetting(twentyBytes, keyBytes()), "first block 16b!");
    std::string raw;
    AesDecryptHex(twentyBytes, raw, keyBytes());
    EXPECT_EQ(raw.size(), 16u);
}

TEST_F(DecryptSettingTest, TextEndsAtTheFirstZeroByte) {
    EXPECT_EQ(
        DecryptSetting(openssl_reference::EncryptSetting(kKeyHex, std::string("cut\0here", 8)),
                       keyBytes()),
        "cut");
}

TEST_F(DecryptSettingTest, HexWithoutDigitsGivesEmptyText) {
    EXPECT_EQ(DecryptSetting("zzzz", keyBytes()), "");
}

}  // namespace
