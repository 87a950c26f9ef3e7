#include "install/PackageInstaller.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "archive/ZipReader.h"
#include "install/InstallTransaction.h"
#include "platform/FileSystem.h"
#include "platform/OutputFile.h"
#include "support/TestFiles.h"
#include "support/ZipBuilder.h"

namespace {

using testing_support::MakeZip;
using testing_support::ScopedDirectory;
using testing_support::ZipEntry;
using testing_support::ZipLayout;

bool Exists(const std::string& path) {
    return std::filesystem::exists(path);
}

constexpr char kOldClient[] = "OLD GOOD CLIENT";

class InstallPackageTest : public testing::Test {
protected:
    // Writes the package and installs it into the install folder.
    bool Install(const std::vector<ZipEntry>& entries, const ZipLayout& layout = {}) {
        return InstallBytes(MakeZip(entries, layout));
    }
    bool InstallBytes(const std::string& zip) {
        testing_support::WriteTextFile(archive_, zip);
        return InstallPackage(archive_, install_.path());
    }
    std::string Read(const std::string& relative) const {
        return testing_support::ReadTextFile(install_ / relative);
    }
    // The names in the install folder, "/"-separated, in order.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(install_.path())) {
            names.push_back(
                std::filesystem::relative(entry.path(), install_.path()).generic_string());
        }
        std::sort(names.begin(), names.end());
        return names;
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
    EXPECT_EQ(Listing(), (std::vector<std::string>{"MarlowBridge.exe", "autoupdate.exe",
                                                   "autoupdatecpy.exe", "bin", "bin/a.dll"}));
}

TEST_F(InstallPackageTest, UpdaterNameIsMatchedOnTheCleanedNameWithoutCase) {
    ASSERT_TRUE(Install({{"AutoUpdate.EXE", "top"},
                         {"tools/autoupdate.exe", "tool"},
                         {"sub/../autoupdate.exe", "cleaned"}}));
    EXPECT_EQ(Read("autoupdatecpy.exe"), "cleaned");  // the later entry of the same name wins
    EXPECT_EQ(Read("tools/autoupdate.exe"), "tool");
    EXPECT_FALSE(Exists(install_ / "autoupdate.exe"));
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

// A nested archive above the memory bound goes through a scratch file and
// installs the same.
TEST_F(InstallPackageTest, LargeNestedArchiveGoesThroughAScratchFile) {
    testing_support::WriteTextFile(
        archive_, MakeZip({{"inner.zip", MakeZip({{"x.txt", std::string(4096, 'x')}})}}));
    const auto transaction = InstallTransaction::Begin(install_.path());
    ASSERT_TRUE(transaction);
    PackageLimits limits;
    limits.nestedMemoryBudget = 16;
    ASSERT_TRUE(StagePackage(archive_, *transaction, limits));
    ASSERT_TRUE(transaction->Commit());
    EXPECT_EQ(Read("x.txt"), std::string(4096, 'x'));
    EXPECT_EQ(Listing(), std::vector<std::string>{"x.txt"});
}

// Nested archives share one memory budget: past it they go through scratch
// files, and their own sizes count towards the unpacked-bytes bound, so
// that thousands of small, highly compressible ones cannot demand
// gigabytes.
TEST_F(InstallPackageTest, NestedArchivesShareOneBudget) {
    std::vector<ZipEntry> entries;
    std::uint64_t nestedBytes = 0;
    for (int i = 0; i < 6; ++i) {
        const std::string name = "n" + std::to_string(i) + ".txt";
        const std::string inner = MakeZip({{name, std::string(1000, 'n')}});
        nestedBytes += inner.size();
        entries.push_back({"inner" + std::to_string(i) + ".zip", inner});
    }
    testing_support::WriteTextFile(archive_, MakeZip(entries));
    PackageLimits limits;
    limits.nestedMemoryBudget = nestedBytes / 3;
    {
        const auto transaction = InstallTransaction::Begin(install_.path());
        ASSERT_TRUE(transaction);
        ASSERT_TRUE(StagePackage(archive_, *transaction, limits));
        ASSERT_TRUE(transaction->Commit());
    }
    EXPECT_EQ(Listing().size(), 6u);
    EXPECT_EQ(Read("n5.txt"), std::string(1000, 'n'));
    // The contents fit the bound, the contents and the archives do not.
    limits.maxUnpackedBytes = 6 * 1000 + nestedBytes - 1;
    const auto transaction = InstallTransaction::Begin(install_.path());
    ASSERT_TRUE(transaction);
    EXPECT_FALSE(StagePackage(archive_, *transaction, limits));
}

// Each unpacking thread keeps the package's reader and the one of the
// nested archive in hand, whatever the package holds: a reader costs
// buffers of up to 2 MiB and a handle.
TEST_F(InstallPackageTest, NestedArchivesKeepTheOpenReadersFew) {
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 40; ++i) {
        const std::string n = std::to_string(i);
        entries.push_back(
            {"inner" + n + ".zip",
             MakeZip({{n + "/a.txt", "a"}, {n + "/b.txt", "b"}, {n + "/c.txt", "c"}})});
        entries.push_back({"plain" + n + ".txt", n});
    }
    ZipReader::ResetPeakOpenReaders();
    ASSERT_TRUE(Install(entries));
    EXPECT_EQ(Read("39/c.txt"), "c");
    EXPECT_EQ(Read("plain39.txt"), "39");
    // Two a thread, at most four threads, and the planner's.
    EXPECT_LE(ZipReader::PeakOpenReaders(), 10u);
}

TEST_F(InstallPackageTest, DirectoryNamedLikeAnArchiveIsSkipped) {
    ASSERT_TRUE(Install({{"lib.zip.d/x.txt", "not an archive"}, {"ok.txt", "ok"}}));
    EXPECT_FALSE(Exists(install_ / "lib.zip.d"));
    EXPECT_EQ(Read("ok.txt"), "ok");
}

TEST_F(InstallPackageTest, EmptyFoldersOfThePackageAreMade) {
    ASSERT_TRUE(Install({{"logs/", ""}, {"a.txt", "a"}}));
    EXPECT_TRUE(std::filesystem::is_directory(install_ / "logs"));
}

// Each file gets the time its entry stores, also when entries of different
// times alternate.
TEST_F(InstallPackageTest, FilesKeepTheTimesOfTheirEntries) {
    constexpr std::uint32_t kTwoHoursLater = testing_support::kNoon + (2 << 11);
    ASSERT_TRUE(
        Install({{.name = "a.txt", .content = "a", .dosDateTime = testing_support::kNoon},
                 {.name = "b.txt", .content = "b", .dosDateTime = kTwoHoursLater},
                 {.name = "c.txt", .content = "c", .dosDateTime = testing_support::kNoon}}));
    const auto time = [&](const char* name) {
        return std::filesystem::last_write_time(install_ / name);
    };
    EXPECT_EQ(time("a.txt"), time("c.txt"));
    EXPECT_EQ(time("b.txt") - time("a.txt"), std::chrono::hours(2));
}

// Attributes of files made on Windows are applied, and never keep a later
// package from replacing those files: a read-only file from a read-only
// workspace, a hidden and system Thumbs.db.
TEST_F(InstallPackageTest, ReadOnlyAndHiddenFilesAreReplacedByLaterPackages) {
    constexpr std::uint32_t kReadOnly = 0x01;
    constexpr std::uint32_t kHiddenSystem = 0x02 | 0x04;
    ASSERT_TRUE(Install({{"locked.cfg", "first", kReadOnly},
                         {"Thumbs.db", "first", kHiddenSystem},
                         {"a.txt", "first"}}));
    EXPECT_EQ(platform::GetDosAttributes(install_ / "locked.cfg").value_or(0) & kReadOnly,
              kReadOnly);
    ASSERT_TRUE(Install({{"a.txt", "second"},
                         {"locked.cfg", "second", kReadOnly},
                         {"Thumbs.db", "second", kHiddenSystem},
                         {"b.txt", "new"}}));
    EXPECT_EQ(Read("locked.cfg"), "second");
    EXPECT_EQ(Read("Thumbs.db"), "second");
    EXPECT_EQ(Listing(), (std::vector<std::string>{"Thumbs.db", "a.txt", "b.txt", "locked.cfg"}));
    ASSERT_TRUE(Install({{"locked.cfg", "third"}}));
    EXPECT_EQ(Read("locked.cfg"), "third");
}

// Relative names near the limit of a path fit in the install folder; the
// staging and backup paths, about 24 characters longer, must fit too.
TEST_F(InstallPackageTest, LongRelativePathsInstall) {
    std::string name;
    while (name.size() < 200) {
        name += "folder-of-a-deep-tree/";
    }
    name += std::string(230 - name.size() - 4, 'f') + ".txt";
    ASSERT_EQ(name.size(), 230u);
    ASSERT_TRUE(Install({{name, "deep"}, {"MarlowBridge.exe", "client"}}));
    EXPECT_EQ(Read(name), "deep");
    ASSERT_TRUE(Install({{name, "deeper"}}));
    EXPECT_EQ(Read(name), "deeper");
}

// Windows sees one file where names differ in case only: the later entry
// wins, and a folder keeps the spelling of the first file staged in it.
TEST_F(InstallPackageTest, NamesThatDifferInCaseOnlyAreOneFile) {
    ASSERT_TRUE(Install({{"Data/a.txt", "first"}, {"data/A.txt", "second"}, {"DATA/b.txt", "b"}}));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"data", "data/A.txt", "data/b.txt"}));
    EXPECT_EQ(Read("data/A.txt"), "second");
}

TEST_F(InstallPackageTest, EntryLimitIsKept) {
    testing_support::WriteTextFile(archive_, MakeZip({{"a", "a"}, {"b", "b"}, {"c", "c"}}));
    PackageLimits limits;
    limits.maxEntries = 2;
    {
        const auto transaction = InstallTransaction::Begin(install_.path());
        EXPECT_FALSE(StagePackage(archive_, *transaction, limits));
    }
    limits.maxEntries = 3;
    const auto transaction = InstallTransaction::Begin(install_.path());
    EXPECT_TRUE(StagePackage(archive_, *transaction, limits));
}

// Archives as other writers make them install their real content.
TEST_F(InstallPackageTest, ArchivesOfOtherWritersInstall) {
    const std::string content = "content of a real client, " + std::string(2000, 'c');
    const struct {
        const char* writer;
        ZipEntry entry;
        ZipLayout layout;
    } cases[] = {
        {"ZIP64 extra fields (Go, Java, .NET)",
         {.name = "MarlowBridge.exe", .content = content, .zip64 = true},
         {}},
        {"data descriptor",
         {.name = "MarlowBridge.exe", .content = content, .dataDescriptor = true},
         {}},
        {"ZIP64 with a data descriptor",
         {.name = "MarlowBridge.exe", .content = content, .zip64 = true, .dataDescriptor = true},
         {}},
        {"stored", {.name = "MarlowBridge.exe", .content = content, .method = 0}, {}},
        {"a stub before the archive",
         {.name = "MarlowBridge.exe", .content = content},
         {.prefix = std::string(5000, 'M')}},
        {"trailing bytes", {.name = "MarlowBridge.exe", .content = content}, {.trailing = "junk"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.writer);
        testing_support::WriteTextFile(install_ / "MarlowBridge.exe", kOldClient);
        EXPECT_TRUE(Install({c.entry}, c.layout));
        EXPECT_EQ(Read("MarlowBridge.exe"), content);
        EXPECT_EQ(Listing(), std::vector<std::string>{"MarlowBridge.exe"});
    }
}

// The content of the file whose name is utf8Name, relative to the install
// folder; opened by its wide name on Windows.
std::string ReadByUtf8Name(const std::string& folder, const std::string& utf8Name) {
    std::ifstream file(std::filesystem::path(folder) /
                           std::filesystem::path(std::u8string(utf8Name.begin(), utf8Name.end())),
                       std::ios::binary);
    std::string content;
    std::getline(file, content);
    return content;
}

// Flagged UTF-8, or UTF-8 from a Unix host without the flag, as Info-ZIP
// writes it: the real characters on every code page.
TEST_F(InstallPackageTest, Utf8NamesKeepTheirCharacters) {
    const std::string name = "\xE6\x96\x87\xE6\xA1\xA3.txt";  // 文档.txt
    const std::string cafe = "caf\xC3\xA9.txt";               // café.txt
    ASSERT_TRUE(Install({{.name = "docs/" + name, .content = "doc", .utf8Name = true},
                         {.name = "\xE8\xB5\x84/" + cafe, .content = "cafe", .madeOnUnix = true}}));
    EXPECT_EQ(ReadByUtf8Name(install_.path(), "docs/" + name), "doc");
    EXPECT_EQ(ReadByUtf8Name(install_.path(), "\xE8\xB5\x84/" + cafe), "cafe");
}

// An unflagged name from a Windows writer is in its ANSI code page, and is
// converted before it is split: in GBK the trail byte of 乗 is "\".
TEST_F(InstallPackageTest, NamesInTheAnsiCodePageKeepTheirCharacters) {
    const char* ansi = std::getenv("AUTOUPDATE_TEST_ANSI");
    if (ansi == nullptr || std::string(ansi) != "GBK") {
        GTEST_SKIP() << "runs with GBK as the ANSI code page";
    }
    ASSERT_TRUE(Install({{.name = "\xD7\xCA\xD4\xB4/\x81\x5C.txt", .content = "gbk"}}));
    EXPECT_EQ(ReadByUtf8Name(install_.path(), "\xE8\xB5\x84\xE6\xBA\x90/\xE4\xB9\x97.txt"), "gbk");
    EXPECT_EQ(Listing().size(), 2u);  // 资源 and 资源/乗.txt
}

// A manifest's removals go with the package's files: what the release
// dropped is gone, a removal of a file that is not there is passed by, and
// a removal that the package also brings anew is replaced instead.
TEST_F(InstallPackageTest, ManifestRemovalsGoWithTheFiles) {
    testing_support::WriteTextFile(install_ / "MarlowBridge.exe", kOldClient);
    testing_support::WriteTextFile(install_ / "dropped.txt", "old");
    std::filesystem::create_directories(install_ / "bin");
    testing_support::WriteTextFile(install_ / "bin/old.dll", "old");
    testing_support::WriteTextFile(install_ / "bin/kept.dll", "old");
    testing_support::WriteTextFile(install_ / "again.txt", "old");
    platform::SetDosAttributes(platform::PathFromAnsi(install_ / "bin/old.dll"), 0x01);
    ASSERT_TRUE(Install({{"MarlowBridge.exe", "new client"},
                         {"again.txt", "new"},
                         {"autoupdate.manifest",
                          "autoupdate manifest 1\nremove dropped.txt\nremove bin/old.dll\n"
                          "remove never/was.txt\nremove again.txt\n"}}));
    EXPECT_EQ(Listing(),
              (std::vector<std::string>{"MarlowBridge.exe", "again.txt", "bin", "bin/kept.dll"}));
    EXPECT_EQ(Read("again.txt"), "new");
    // A package of removals alone.
    ASSERT_TRUE(Install({{"autoupdate.manifest", "autoupdate manifest 1\nremove again.txt\n"}}));
    EXPECT_EQ(Listing(), (std::vector<std::string>{"MarlowBridge.exe", "bin", "bin/kept.dll"}));
}

// Every damaged or refused package leaves the installed client as it was,
// byte for byte, and nothing else behind.
TEST_F(InstallPackageTest, DamagedPackagesChangeNothing) {
    const std::string client = "new client " + std::string(3000, 'n');
    const ZipEntry good{"MarlowBridge.exe", client};
    const std::string goodZip = MakeZip({good});
    struct Row {
        const char* damage;
        std::vector<ZipEntry> entries = {};
        ZipLayout layout = {};
        std::string bytes = {};  // instead of entries, when set
    };
    const Row cases[] = {
        {.damage = "CRC mismatch", .entries = {good, {.name = "b.txt", .content = "b", .crc = 1}}},
        {.damage = "corrupt deflate data",
         .entries = {good,
                     {.name = "b.txt", .content = std::string(500, 'b'), .corruptData = true}}},
        {.damage = "encrypted entry",
         .entries = {good, {.name = "b.txt", .content = "b", .encrypted = true}}},
        {.damage = "bzip2 entry",
         .entries = {good, {.name = "b.txt", .content = "b", .method = 12}}},
        {.damage = "size larger than the data",
         .entries = {good, {.name = "b.txt", .content = "b", .declaredSize = 2}}},
        {.damage = "size smaller than the data",
         .entries = {good, {.name = "b.txt", .content = "bbbb", .declaredSize = 2}}},
        {.damage = "truncated archive", .bytes = goodZip.substr(0, goodZip.size() - 30)},
        {.damage = "cut in the middle", .bytes = goodZip.substr(0, goodZip.size() / 2)},
        {.damage = "wrong central-directory size",
         .entries = {good},
         .layout = {.centralSizeError = 7}},
        {.damage = "no entries", .entries = {}},
        {.damage = "bomb: terabytes declared",
         .entries = {good,
                     {.name = "big1", .content = "x", .zip64 = true, .declaredSize = 1ULL << 40},
                     {.name = "big2", .content = "x", .zip64 = true, .declaredSize = 1ULL << 40}}},
        {.damage = "device name", .entries = {good, {"con.txt", "c"}}},
        {.damage = "alternate stream", .entries = {good, {"MarlowBridge.exe:hidden", "s"}}},
        {.damage = "trailing dot", .entries = {good, {"readme.", "r"}}},
        {.damage = "control character", .entries = {good, {"a\tb.txt", "t"}}},
        {.damage = "the updater's record", .entries = {good, {"update.ini", "[x]\r\nMD5=1\r\n"}}},
        {.damage = "damaged entry in a nested archive",
         .entries = {good, {"inner.zip", MakeZip({{.name = "x", .content = "x", .crc = 7}})}}},
        {.damage = "damaged nested archive",
         .entries = {good, {.name = "inner.zip", .content = MakeZip({{"x", "x"}}), .crc = 9}}},
        {.damage = "not a zip at all", .bytes = "not a zip at all"},
        {.damage = "manifest removing the client",
         .entries = {good,
                     {"autoupdate.manifest",
                      "autoupdate manifest 1\nremove b.txt\n"
                      "remove MarlowBridge.exe\n"}}},
        {.damage = "manifest of a later format",
         .entries = {good, {"autoupdate.manifest", "autoupdate manifest 2\n"}}},
        {.damage = "manifest with a line of a later format",
         .entries = {good, {"autoupdate.manifest", "autoupdate manifest 1\npatch a 1 b 2 c\n"}}},
        {.damage = "two manifests",
         .entries = {good,
                     {"autoupdate.manifest", "autoupdate manifest 1\n"},
                     {"autoupdate.manifest", "autoupdate manifest 1\n"}}},
        {.damage = "damaged manifest",
         .entries = {good,
                     {.name = "autoupdate.manifest",
                      .content = "autoupdate manifest 1\n",
                      .crc = 3}}},
        {.damage = "manifest in a nested archive",
         .entries = {good,
                     {"inner.zip", MakeZip({{"autoupdate.manifest", "autoupdate manifest 1\n"}})}}},

    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        testing_support::WriteTextFile(install_ / "MarlowBridge.exe", kOldClient);
        EXPECT_FALSE(c.bytes.empty() ? Install(c.entries, c.layout) : InstallBytes(c.bytes));
        EXPECT_EQ(Read("MarlowBridge.exe"), kOldClient);
        EXPECT_EQ(Listing(), std::vector<std::string>{"MarlowBridge.exe"});
    }
    EXPECT_FALSE(InstallPackage(work_ / "missing.zip", install_.path()));
}

}  // namespace
