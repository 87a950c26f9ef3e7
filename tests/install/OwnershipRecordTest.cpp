/*
 * Checks the text form of the ownership record and the stamps that tie a file name to its bytes.
 * Records are built with Set, serialized and parsed back, then malformed texts are given to the
 * strict parser. Reading from disk goes through a lenient path that yields an empty record instead
 * of a failure. The last test compares stamps with a real file and with their own text.
 */
#include "install/OwnershipRecord.h"

#include <gtest/gtest.h>

#include "support/TestFiles.h"

namespace {

// A stamp reads size, kind, then lowercase hex digits: 8 for crc32, 64 for sha256. These two are
// only parsed, so no file has to match them.
const std::string kCrc = "4:crc32:0a1b2c3d";
const std::string kSha = "5:sha256:" + std::string(64, 'e');

TEST(OwnershipRecordTest, ReadsWhatItWrites) {
    OwnershipRecord record;
    record.Set("client", {{"MarlowBridge.exe", *FileStamp::FromText(kCrc)},
                          {"bin/core dll.dll", *FileStamp::FromText(kSha)}});
    record.Set("data", {});
    // Package names compare without case, so this replaces both files of the first Set. The entry
    // keeps its first spelling and its place ahead of data, as the expected text shows.
    record.Set("CLIENT", {{"a.txt", *FileStamp::FromText(kCrc)}});  // the same package
    const std::string text = record.Serialize();
    EXPECT_EQ(text, "autoupdate files 1\npackage client\n" + kCrc + " a.txt\npackage data\n");
    const auto read = OwnershipRecord::Parse(text, 10);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->packages(), record.packages());
    ASSERT_NE(read->FilesOf("Client"), nullptr);
    // A package recorded with no files gives an empty list, while an unknown one gives null;
    // callers can tell them apart.
    EXPECT_EQ(read->FilesOf("data")->size(), 0u);
    EXPECT_EQ(read->FilesOf("other"), nullptr);
}

// A record that is not wholly right is not read at all: nothing may be taken
// for a package's file on a guess.
TEST(OwnershipRecordTest, RefusesAnythingElse) {
    const std::string header = "autoupdate files 1\n";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another header", "autoupdate files 2\n"},
        {"a file before any package", header + kCrc + " a.txt\n"},
        {"a package twice", header + "package a\npackage A\n"},
        {"a package without a name", header + "package \n"},
        {"a name with a separator", header + "package a/b\n"},
        {"no name", header + "package a\n" + kCrc + "\n"},
        {"a name that climbs out", header + "package a\n" + kCrc + " ../a.txt\n"},
        {"an absolute name", header + "package a\n" + kCrc + " /etc/a.txt\n"},
        {"the updater's own record", header + "package a\n" + kCrc + " update.ini\n"},
        {"the kept folder", header + "package a\n" + kCrc + " autoupdate.kept/1/a.txt\n"},
        {"a carriage return", header + "package a\n" + kCrc + " a.txt\r\n"},
        {"a stamp without a size", header + "package a\ncrc32:0a1b2c3d a.txt\n"},
        {"a stamp of another kind", header + "package a\n4:md5:0a1b2c3d a.txt\n"},
        {"a short digest", header + "package a\n4:crc32:0a1b2c a.txt\n"},
        {"capital hex", header + "package a\n4:crc32:0A1B2C3D a.txt\n"},
        {"a negative size", header + "package a\n-4:crc32:0a1b2c3d a.txt\n"},
        {"too many files", header + "package a\n" + kCrc + " a\n" + kCrc + " b\n" + kCrc + " c\n"},
    };
    for (const auto& c : cases) {
        // The limit of 2 files is exceeded only by the last case, which lists 3; the others hold
        // at most one, so the limit cannot be what refuses them.
        EXPECT_FALSE(OwnershipRecord::Parse(c.text, 2)) << c.what;
    }
}

TEST(OwnershipRecordTest, MissingOrDamagedFileReadsAsEmpty) {
    testing_support::ScopedDirectory folder("ownership-record");
    EXPECT_TRUE(OwnershipRecord::Read(platform::PathFromAnsi(folder / "none")).packages().empty());
    // The header is valid here, so it is the second line that makes the whole record read as
    // empty.
    testing_support::WriteTextFile(folder / "damaged", "autoupdate files 1\nnot a line\n");
    EXPECT_TRUE(
        OwnershipRecord::Read(platform::PathFromAnsi(folder / "damaged")).packages().empty());
}

TEST(FileStampTest, MatchesOnlyTheSameBytes) {
    testing_support::ScopedDirectory folder("file-stamp");
    const std::string path = folder / "a.txt";
    testing_support::WriteTextFile(path, "hello");
    const platform::FilePath file = platform::PathFromAnsi(path);
    // CRC-32 and SHA-256 of "hello".
    EXPECT_TRUE(FileMatchesStamp(file, FileStamp::Crc32(5, 0x3610a686)));
    EXPECT_TRUE(FileMatchesStamp(
        file,
        FileStamp::Sha256(5, "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824")));
    EXPECT_FALSE(FileMatchesStamp(file, FileStamp::Crc32(5, 0x3610a687)));
    // The digest is right but the size is 6 instead of 5: both must agree for a match.
    EXPECT_FALSE(FileMatchesStamp(file, FileStamp::Crc32(6, 0x3610a686)));
    EXPECT_FALSE(
        FileMatchesStamp(platform::PathFromAnsi(folder / "none"), FileStamp::Crc32(5, 0x3610a686)));
    EXPECT_EQ(FileStamp::FromText("5:crc32:3610a686"), FileStamp::Crc32(5, 0x3610a686));
    EXPECT_EQ(FileStamp::Crc32(5, 0x3610a686).ToText(), "5:crc32:3610a686");
}

}  // namespace
