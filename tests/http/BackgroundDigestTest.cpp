#include "http/BackgroundDigest.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "encoding/Digest.h"

namespace {

std::string RandomBytes(std::size_t size) {
    std::mt19937 random(static_cast<unsigned>(size));
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

std::string Md5Of(const std::string& bytes) {
    std::string hex;
    Md5Hex(bytes, hex);
    return hex;
}

std::string Sha256Of(const std::string& bytes) {
    return Sha256Hex(bytes.data(), bytes.size());
}

constexpr std::size_t kBlock = 256 * 1024;

// Pieces of every size around the block size, and more blocks than the
// queue holds, so that the caller waits for the hashing thread.
TEST(BackgroundDigestTest, DigestIsTheDigestOfTheWholeWhateverThePieces) {
    const struct {
        std::size_t total;
        std::size_t piece;
    } cases[] = {
        {.total = 1, .piece = 1},
        {.total = kBlock - 1, .piece = 16 * 1024},
        {.total = kBlock, .piece = kBlock},
        {.total = kBlock + 1, .piece = 7},
        {.total = 20 * kBlock + 123, .piece = 16 * 1024},
        {.total = 20 * kBlock + 123, .piece = 3 * kBlock + 5},
    };
    for (const auto& c : cases) {
        const std::string bytes = RandomBytes(c.total);
        BackgroundDigest digest;
        for (std::size_t at = 0; at < bytes.size(); at += c.piece) {
            const std::string piece = bytes.substr(at, c.piece);
            digest.Update(piece.data(), piece.size());
        }
        const auto digests = digest.Finish();
        EXPECT_EQ(digests.md5, Md5Of(bytes)) << c.total << " in pieces of " << c.piece;
        EXPECT_EQ(digests.sha256, Sha256Of(bytes)) << c.total << " in pieces of " << c.piece;
    }
}

TEST(BackgroundDigestTest, StartsAnewAfterEachDigest) {
    const std::string first = RandomBytes(3 * kBlock + 1);
    const std::string second = RandomBytes(kBlock / 2);
    BackgroundDigest digest;
    EXPECT_EQ(digest.Finish().md5, "d41d8cd98f00b204e9800998ecf8427e");  // of nothing
    digest.Update(first.data(), first.size());
    EXPECT_EQ(digest.Finish().md5, Md5Of(first));
    digest.Update(second.data(), second.size());
    const auto digests = digest.Finish();
    EXPECT_EQ(digests.md5, Md5Of(second));
    EXPECT_EQ(digests.sha256, Sha256Of(second));
}

// Each digest can be left out, for a stream that is checked by the other.
TEST(BackgroundDigestTest, EachDigestCanBeLeftOut) {
    const std::string bytes = RandomBytes(5 * kBlock + 3);
    BackgroundDigest digest;
    for (const bool md5 : {false, true}) {
        SCOPED_TRACE(md5 ? "SHA-256 left out" : "MD5 left out");
        digest.SetMd5(md5);
        digest.SetSha256(!md5);
        digest.Update(bytes.data(), bytes.size());
        const auto digests = digest.Finish();
        EXPECT_EQ(digests.md5, md5 ? Md5Of(bytes) : "");
        EXPECT_EQ(digests.sha256, md5 ? "" : Sha256Of(bytes));
    }
}

TEST(BackgroundDigestTest, EndsWithBytesStillQueued) {
    const std::string bytes = RandomBytes(8 * kBlock);
    BackgroundDigest digest;
    digest.Update(bytes.data(), bytes.size());
}  // the destructor stops the thread without hashing the rest

}  // namespace
