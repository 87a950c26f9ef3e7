#include "encoding/Hex.h"
#include "encoding/Digest.h"
#include "encoding/TextEncoding.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(HexDecodeTest, TakesHexDigitsAndSkipsTheRest) {
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"00ff7A", std::string("\x00\xff\x7a", 3)},
        {"ABcd", "\xab\xcd"},
        {"ab cd\tef", "\xab\xcd\xef"},
        {"a-b:c", "\xab"},  // a lone last digit is dropped
        {"abc", "\xab"},
        {"xyz", ""},  // nothing decodable, still a success
        {"0", ""},
    };
    for (const auto& c : cases) {
        std::string out = "prefix:";
        EXPECT_TRUE(HexDecode(c.text, out)) << c.text;
        EXPECT_EQ(out, "prefix:" + c.bytes) << c.text;
    }
}

TEST(HexDecodeTest, EmptyTextFails) {
    std::string out = "kept";
    EXPECT_FALSE(HexDecode("", out));
    EXPECT_EQ(out, "kept");
}

TEST(HexEncodeTest, AppendsLowercaseDigitsWithoutSeparators) {
    std::string out = ">";
    HexEncode(std::string("\x00\x01\xab\xff", 4), out);
    EXPECT_EQ(out, ">0001abff");

    std::string untouched = "same";
    HexEncode("", untouched);
    EXPECT_EQ(untouched, "same");
}

const struct {
    const char* text;
    const char* digest;
} kRfc1321Vectors[] = {
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890123456789"
     "0",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5HexTest, MatchesTheRfc1321Vectors) {
    for (const auto& c : kRfc1321Vectors) {
        std::string out;
        Md5Hex(c.text, out);
        EXPECT_EQ(out, c.digest) << c.text;
    }
}

// The digest of a download: the same whatever the pieces the bytes come in,
// and each digest starts anew.
TEST(StreamDigestTest, PiecesGiveTheDigestOfTheWhole) {
    StreamDigest digest(DigestKind::Md5);
    EXPECT_EQ(digest.HexDigest(), "d41d8cd98f00b204e9800998ecf8427e");  // no bytes
    for (const auto& c : kRfc1321Vectors) {
        const std::string text = c.text;
        for (std::size_t split = 0; split <= text.size(); ++split) {
            digest.Update(text.data(), split);
            digest.Update(text.data() + split, text.size() - split);
            EXPECT_EQ(digest.HexDigest(), c.digest) << text << " split at " << split;
        }
    }
}

TEST(StreamDigestTest, Sha256MatchesTheFips180Vectors) {
    StreamDigest digest(DigestKind::Sha256);
    EXPECT_EQ(digest.HexDigest(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");  // no bytes
    digest.Update("a", 1);
    digest.Update("bc", 2);
    EXPECT_EQ(digest.HexDigest(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Md5HexTest, EmptyInputLeavesOutputUnchanged) {
    std::string out = "kept";
    Md5Hex("", out);
    EXPECT_EQ(out, "kept");
}

TEST(Int64ToStringTest, WritesSignedDecimal) {
    const struct {
        std::int64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {-1, "-1"},
        {86400, "86400"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Int64ToString(c.value), c.text);
    }
}

}  // namespace
