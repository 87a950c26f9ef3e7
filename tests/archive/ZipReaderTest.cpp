#include "archive/ZipReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <vector>

#include "DeploymentSettings.h"
#include "support/TestFiles.h"
#include "support/ZipBuilder.h"

using testing_support::MakeZip;
using testing_support::ScopedDirectory;
using testing_support::ScopedFile;
using testing_support::ZipEntry;

namespace {

// The skin package is opened with a password although its entries are not
// encrypted: the password must only be used for encrypted entries.
TEST(ZipReaderTest, PasswordIsUsedOnlyForEncryptedEntries) {
    const std::string zip = MakeZip({{"DownLoad.xml", "<Window/>"}, {"bg.png", "png"}});
    auto reader = ZipReader::OpenMemory(zip.data(), zip.size());
    ASSERT_TRUE(reader);
    reader->SetPassword(settings::kSkinPassword);
    ZipReader::Entry entry;
    ASSERT_TRUE(reader->First(entry));
    EXPECT_FALSE(entry.encrypted);
    const auto content = reader->ExtractToBuffer(entry);
    ASSERT_TRUE(content);
    EXPECT_EQ(std::string(content.get(), entry.uncompressedSize), "<Window/>");
    ASSERT_TRUE(reader->Next(entry));
    EXPECT_EQ(entry.name, "bg.png");
    EXPECT_FALSE(reader->Next(entry));
}

std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// An archive read from a file comes through windows of 64 KiB: entries that
// end inside one, cross one or are longer than one come back whole, in
// directory order and in any other.
TEST(ZipReaderTest, FileEntriesAcrossReadWindowsComeBackWhole) {
    std::vector<ZipEntry> entries;
    const std::size_t sizes[] = {1, 1000, 64 * 1024 - 30, 64 * 1024, 64 * 1024 + 1, 200 * 1024, 7};
    unsigned seed = 0;
    for (const std::size_t size : sizes) {
        for (const std::uint16_t method : {0, 8}) {
            entries.push_back({.name = "f" + std::to_string(seed),
                               .content = RandomBytes(size, seed),
                               .method = method});
            ++seed;
        }
    }
    const ScopedDirectory folder("zip-windows");
    const ScopedFile archive(folder / "package.zip", MakeZip(entries));
    auto reader = ZipReader::OpenFile(archive.path());
    ASSERT_TRUE(reader);
    const auto directory = reader->ReadDirectory(1000);
    ASSERT_TRUE(directory);
    ASSERT_EQ(directory->size(), entries.size());
    for (std::size_t round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            // The second round goes backwards, from the last entry to the first.
            const std::size_t index = round == 0 ? i : entries.size() - 1 - i;
            const ZipReader::Entry& entry = (*directory)[index];
            ASSERT_TRUE(reader->GoTo(entry)) << entry.name;
            const auto content = reader->ExtractToBuffer(entry);
            ASSERT_TRUE(content) << entry.name;
            EXPECT_EQ(std::string(content.get(), entry.uncompressedSize), entries[index].content)
                << entry.name;
        }
    }
}

// Text-like bytes: they deflate, unlike random ones, so that a deflated
// entry holds real Huffman blocks.
std::string Compressible(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>('a' + random() % 8);
    }
    return bytes;
}

// Entries read in one go and entries streamed (beyond the limit in either
// size), stored and deflated, from a file and from memory: intact ones come
// back whole, and each damage fails the read, whichever way it is read.
TEST(ZipReaderTest, EveryWayOfReadingChecksSizeAndCrc) {
    constexpr std::size_t kLimit = ZipReader::kWholeEntryLimit;
    struct Content {
        const char* what;
        std::string bytes;
    };
    const Content contents[] = {
        {"empty", ""},
        {"small", Compressible(3000, 1)},
        {"at the limit, random: deflates beyond it", RandomBytes(kLimit, 2)},
        {"beyond the limit", Compressible(kLimit + 70000, 3)},
    };
    struct Damage {
        const char* what;
        std::function<void(ZipEntry&)> apply;
    };
    const Damage damages[] = {
        {"none", [](ZipEntry&) {}},
        {"wrong CRC", [](ZipEntry& entry) { entry.crc = 12345; }},
        {"corrupt data", [](ZipEntry& entry) { entry.corruptData = true; }},
        {"declared one byte longer",
         [](ZipEntry& entry) { entry.declaredSize = entry.content.size() + 1; }},
        {"declared one byte shorter",
         [](ZipEntry& entry) { entry.declaredSize = entry.content.size() - 1; }},
    };
    const ScopedDirectory folder("zip-ways");
    for (const Content& content : contents) {
        for (const std::uint16_t method : {0, 8}) {
            for (const Damage& damage : damages) {
                const bool intact = std::string(damage.what) == "none";
                if (content.bytes.empty() && !intact) {
                    continue;  // nothing to damage
                }
                SCOPED_TRACE(std::string(content.what) + ", method " + std::to_string(method) +
                             ", " + damage.what);
                ZipEntry entry{.name = "f", .content = content.bytes, .method = method};
                damage.apply(entry);
                const std::string bytes = MakeZip({entry});
                const ScopedFile archive(folder / "package.zip", bytes);
                for (const bool fromFile : {true, false}) {
                    auto reader = fromFile ? ZipReader::OpenFile(archive.path())
                                           : ZipReader::OpenMemory(bytes.data(), bytes.size());
                    ASSERT_TRUE(reader);
                    ZipReader::Entry read;
                    ASSERT_TRUE(reader->First(read));
                    const auto extracted = reader->ExtractToBuffer(read);
                    EXPECT_EQ(extracted != nullptr, intact);
                    if (extracted && intact) {
                        EXPECT_TRUE(std::string(extracted.get(), read.uncompressedSize) ==
                                    content.bytes);
                    }
                }
            }
        }
    }
}

}  // namespace
