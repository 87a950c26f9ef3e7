#include "install/PackageInstaller.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TestFiles.h"
#include "support/ZipBuilder.h"

namespace {

using testing_support::MakeZip;
using testing_support::ScopedDirectory;
using testing_support::ZipEntry;

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

TEST(MakeEntryNameRelativeTest, KeepsEveryNameInsideTheTarget) {
    const struct {
        const char* stored;
        const char* relative;
    } cases[] = {
        {"bin/a.dll", "bin/a.dll"},
        {"bin\\a.dll", "bin/a.dll"},
        {"../x", "x"},
        {"..\\x", "x"},
        {"../../x", "x"},
        {"C:\\x", "x"},
        {"c:x", "x"},
        {"/abs", "abs"},
        {"//abs", "abs"},
        {"\\\\server\\share\\x", "server/share/x"},
        {"a/../../b", "b"},
        {"tools/../../x", "x"},
        {"a/b/../c", "c"},
        {"..", ""},
        {"dir/", "dir"},
        {"a..b/..c", "a..b/..c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MakeEntryNameRelative(c.stored), c.relative) << c.stored;
    }
}

class InstallPackageTest : public testing::Test {
protected:
    // Writes the package and installs it into the install folder.
    bool Install(const std::vector<ZipEntry>& entries) {
        testing_support::WriteTextFile(archive_, MakeZip(entries));
        return InstallPackage(archive_, install_.path());
    }
    std::string Read(const std::string& relative) const {
        return testing_support::ReadTextFile(install_ / relative);
    }

    ScopedDirectory work_{"install-test-work"};
    ScopedDirectory install_{"install-test-target"};
    const std::string archive_ = work_ / "temp.zip";
};

TEST_F(InstallPackageTest, WritesEntriesAndKeepsTheUpdaterItself) {
    testing_support::WriteTextFile(install_ / "autoupdate.exe", "running updater");
    testing_support::WriteTextFile(install_ / "MarlowBridge.exe", "old client");
    ASSERT_TRUE(Install({{"bin/a.dll", "library"},
                         {"MarlowBridge.exe", "new client"},
                         {"autoupdate.exe", "new updater"}}));
    EXPECT_EQ(Read("bin/a.dll"), "library");
    EXPECT_EQ(Read("MarlowBridge.exe"), "new client");
    EXPECT_EQ(Read("autoupdatecpy.exe"), "new updater");
    EXPECT_EQ(Read("autoupdate.exe"), "running updater");
}

TEST_F(InstallPackageTest, UpdaterNameIsMatchedWholeAndWithoutCase) {
    ASSERT_TRUE(Install({{"AutoUpdate.EXE", "top"}, {"tools/autoupdate.exe", "tool"}}));
    EXPECT_EQ(Read("autoupdatecpy.exe"), "top");
    EXPECT_EQ(Read("tools/autoupdate.exe"), "tool");
}

TEST_F(InstallPackageTest, HostileNamesLandInsideTheInstallDirectory) {
    const char* names[] = {"../x1", "..\\x2", "../../x3",   "C:\\x4",
                           "/x5",   "//x6",   "a/../../x7", "tools/../../x8"};
    std::vector<ZipEntry> entries;
    for (const char* name : names) {
        entries.push_back({name, name});
    }
    ASSERT_TRUE(Install(entries));
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(Read("x" + std::to_string(i)), names[i - 1]);
    }
    const std::string outside = testing_support::ExecutableDirectory();
    for (int i = 1; i <= 8; ++i) {
        EXPECT_FALSE(Exists(testing_support::JoinPath(outside, "x" + std::to_string(i))));
    }
}

TEST_F(InstallPackageTest, NestedArchivesAreUnpackedOneLevelDeep) {
    const std::string deep = MakeZip({{"never.txt", "two levels down"}});
    const std::string inner =
        MakeZip({{"x.txt", "from inner"}, {"autoupdate.exe", "inner updater"}, {"deep.zip", deep}});
    ASSERT_TRUE(Install({{"inner.zip", inner}, {"data.ZIP", "capital letters"}}));
    EXPECT_EQ(Read("x.txt"), "from inner");
    EXPECT_EQ(Read("autoupdatecpy.exe"), "inner updater");
    EXPECT_EQ(Read("deep.zip"), deep);
    EXPECT_FALSE(Exists(install_ / "never.txt"));
    EXPECT_FALSE(Exists(install_ / "inner.zip"));
    EXPECT_EQ(Read("data.ZIP"), "capital letters");
}

TEST_F(InstallPackageTest, DirectoryNamedLikeAnArchiveIsSkipped) {
    ASSERT_TRUE(Install({{"lib.zip.d/x.txt", "not an archive"}, {"ok.txt", "ok"}}));
    EXPECT_FALSE(Exists(install_ / "lib.zip.d"));
    EXPECT_EQ(Read("ok.txt"), "ok");
}

TEST_F(InstallPackageTest, DamagedOrMissingArchiveGivesFalse) {
    std::string zip = MakeZip({{"a.txt", "a"}});
    testing_support::WriteTextFile(archive_, zip.substr(0, zip.size() / 2));
    EXPECT_FALSE(InstallPackage(archive_, install_.path()));
    testing_support::WriteTextFile(archive_, "not a zip at all");
    EXPECT_FALSE(InstallPackage(archive_, install_.path()));
    EXPECT_FALSE(InstallPackage(work_ / "missing.zip", install_.path()));
    EXPECT_TRUE(std::filesystem::is_empty(install_.path()));
}

TEST_F(InstallPackageTest, ReadOnlyFileIsLeftAloneAndTheRestWritten) {
    ASSERT_TRUE(Install({{"locked.cfg", "first", 0x01}, {"a.txt", "first"}}));
    EXPECT_EQ(Read("locked.cfg"), "first");
    ASSERT_TRUE(Install({{"locked.cfg", "second"}, {"a.txt", "second"}, {"b.txt", "new"}}));
    EXPECT_EQ(Read("locked.cfg"), "first");
    EXPECT_EQ(Read("a.txt"), "second");
    EXPECT_EQ(Read("b.txt"), "new");
}

// A nested entry that claims 4 GB: its buffer may or may not be had, but
// the data is short, so the entry is skipped either way and nothing breaks.
TEST_F(InstallPackageTest, NestedEntryWithAnImpossibleSizeIsSkipped) {
    const std::string zip = MakeZip(
        {{.name = "huge.zip", .content = MakeZip({{"x.txt", "x"}}), .declaredSize = 0xFFFFFFF0u},
         {"after.txt", "after"}});
    testing_support::WriteTextFile(archive_, zip);
    EXPECT_TRUE(InstallPackage(archive_, install_.path()));
    EXPECT_FALSE(Exists(install_ / "x.txt"));
    EXPECT_EQ(Read("after.txt"), "after");
}

}  // namespace
