#include "install/InstalledPackages.h"

#include <gtest/gtest.h>

#include "support/TestFiles.h"

namespace {

// update.ini in a folder of the test's own; both builds read it alike.
class InstalledPackagesTest : public testing::Test {
protected:
    void Write(const std::string& content) { testing_support::WriteTextFile(path_, content); }

    testing_support::ScopedDirectory install_{"progress-record"};
    const std::string path_ = installed_packages::PathIn(install_.path());
};

TEST_F(InstalledPackagesTest, ListsSectionsInFileOrderWithLoweredNames) {
    Write("[Client]\r\nMD5=x64_abc\r\n[pkg]\r\nmd5=ABC\r\n[nodigest]\r\nother=1\r\n");
    using Entries = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(ReadInstalledPackages(path_),
              (Entries{{"client", "x64_abc"}, {"pkg", "ABC"}, {"nodigest", ""}}));
}

TEST_F(InstalledPackagesTest, MissingFileGivesNoEntries) {
    EXPECT_TRUE(ReadInstalledPackages(path_).empty());
}

// The names are read through a 512-byte buffer: a longer list is cut.
TEST_F(InstalledPackagesTest, LongListIsCutAtTheBuffer) {
    std::string content;
    for (int i = 0; i < 40; ++i) {
        content += "[section_number_" + std::to_string(100 + i) + "]\r\nMD5=d\r\n";
    }
    Write(content);
    const auto entries = ReadInstalledPackages(path_);
    // 26 names of 18 bytes and their NULs fill 494 of the 511 bytes before
    // the list's final NUL; the 17 left hold 16 characters of the next name.
    ASSERT_EQ(entries.size(), 27u);
    EXPECT_EQ(entries[25].first, "section_number_125");
    EXPECT_EQ(entries[26].first, "section_number_1");
}

}  // namespace
