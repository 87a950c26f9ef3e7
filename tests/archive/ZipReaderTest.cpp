#include "archive/ZipReader.h"

#include <gtest/gtest.h>

#include "DeploymentSettings.h"
#include "support/ZipBuilder.h"

using testing_support::MakeZip;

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

}  // namespace
