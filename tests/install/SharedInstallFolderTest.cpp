// The install directory is shared with the client and the user: releases
// come with files dropped, skipped releases, changed shapes and files that
// no package put there. Each ends at the new release, with nothing of
// anyone else's lost, or at the old one whole.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <map>

#include "install/InstallTransaction.h"
#include "install/PackageInstaller.h"
#include "platform/FileFaults.h"
#include "platform/FileSystem.h"
#include "support/TestFiles.h"
#include "support/ZipBuilder.h"

namespace {

using testing_support::ReadTextFile;
using testing_support::WriteTextFile;
using testing_support::ZipEntry;
namespace file_faults = platform::file_faults;
namespace fs = std::filesystem;

// Every file below a folder, "/"-separated, with its content.
using Files = std::map<std::string, std::string>;

Files ClientFiles(const std::string& folder) {
    return testing_support::ReadClientFiles(folder);
}

void Write(const std::string& folder, const Files& files) {
    for (const auto& [name, content] : files) {
        const fs::path path = fs::path(folder) / name;
        fs::create_directories(path.parent_path());
        WriteTextFile(path.string(), content);
    }
}

// A release of package p: its files, and a manifest's lines if any.
struct Release {
    Files files;
    std::string manifest = {};
};

class SharedInstallFolderTest : public testing::Test {
protected:
    void TearDown() override { file_faults::Disarm(); }

    // Stages release as p_digest and commits it.
    bool Install(const Release& release, const std::string& digest,
                 const std::string& package = "p") {
        std::vector<ZipEntry> entries;
        for (const auto& [name, content] : release.files) {
            entries.push_back({name, content});
        }
        if (!release.manifest.empty()) {
            entries.push_back(
                {"autoupdate.manifest", "autoupdate manifest 1\n" + release.manifest});
        }
        const std::string archive = work_ / ("package-" + std::to_string(++packages_) + ".zip");
        WriteTextFile(archive, testing_support::MakeZip(entries));
        auto transaction = InstallTransaction::Begin(directory_);
        if (!transaction || !StagePackage(archive, *transaction) ||
            !transaction->StageRecord(package, digest)) {
            return false;
        }
        const bool committed = transaction->Commit();
        kept_ = platform::PathToUtf8(transaction->KeptFolder());
        return committed;
    }

    testing_support::ScopedDirectory work_{"shared-folder"};
    const std::string directory_ = [this] {
        fs::create_directories(work_ / "install");
        return work_ / "install";
    }();
    int packages_ = 0;
    std::string kept_;  // where the last commit moved files aside to
};

const std::string kFull = "full ../full/p_0123456789abcdef0123456789abcdef.zip\n";

// What was there, what happened to it, the release that comes, and what
// the folder holds afterwards (kept aside files under autoupdate.kept/1).
struct ReleaseCase {
    const char* name;
    Release first;
    Files userFiles;  // written after the first release
    Release next;
    Files expected;
};

void PrintTo(const ReleaseCase& c, std::ostream* out) {
    *out << c.name;
}

const ReleaseCase kReleaseCases[] = {
    {"a file the release before dropped goes, though this one does not say so",
     {{{"a.txt", "a1"}, {"plugins/old.dll", "old"}}},
     {},
     {{{"a.txt", "a3"}, {"new.txt", "new"}}},
     {{"a.txt", "a3"}, {"new.txt", "new"}}},
    {"a dropped file that someone changed is kept aside",
     {{{"a.txt", "a1"}, {"notes.txt", "notes 1"}}},
     {{"notes.txt", "the user's notes"}},
     {{{"a.txt", "a2"}}},
     {{"a.txt", "a2"}, {"autoupdate.kept/1/notes.txt", "the user's notes"}}},
    {"a removal the manifest names, of a file someone changed, is kept aside",
     {{{"a.txt", "a1"}, {"b.txt", "b1"}}},
     {{"b.txt", "b changed"}},
     {{{"a.txt", "a2"}}, "remove b.txt\n"},
     {{"a.txt", "a2"}, {"autoupdate.kept/1/b.txt", "b changed"}}},
    {"a delta leaves the files it does not list",
     {{{"a.txt", "a1"}, {"b.txt", "b1"}}},
     {},
     {{{"a.txt", "a2"}}, kFull},
     {{"a.txt", "a2"}, {"b.txt", "b1"}}},
    {"the client's executable never goes",
     {{{"MarlowBridge.exe", "client"}, {"a.txt", "a1"}}},
     {},
     {{{"a.txt", "a2"}}},
     {{"MarlowBridge.exe", "client"}, {"a.txt", "a2"}}},
    {"a file of the package turns into a folder",
     {{{"x", "x1"}}},
     {},
     {{{"x/a.txt", "a2"}}},
     {{"x/a.txt", "a2"}}},
    {"a changed file of the package turns into a folder",
     {{{"x", "x1"}}},
     {{"x", "x changed"}},
     {{{"x/a.txt", "a2"}}},
     {{"x/a.txt", "a2"}, {"autoupdate.kept/1/x", "x changed"}}},
    {"a file comes where the user made a folder",
     {{{"a.txt", "a1"}}},
     {{"d/mine.txt", "mine"}, {"d/deeper/more.txt", "more"}},
     {{{"a.txt", "a2"}, {"d", "d2"}}},
     {{"a.txt", "a2"},
      {"d", "d2"},
      {"autoupdate.kept/1/d/mine.txt", "mine"},
      {"autoupdate.kept/1/d/deeper/more.txt", "more"}}},
    {"a folder comes where the user made a file",
     {{{"a.txt", "a1"}}},
     {{"e", "the user's e"}},
     {{{"a.txt", "a2"}, {"e/in.txt", "in"}}},
     {{"a.txt", "a2"}, {"e/in.txt", "in"}, {"autoupdate.kept/1/e", "the user's e"}}},
    {"a file comes where the package's folder holds a file of the user's",
     {{{"g/h/i.txt", "i1"}}},
     {{"g/h/mine.txt", "mine"}},
     {{{"g", "g2"}}},
     {{"g", "g2"}, {"autoupdate.kept/1/g/h/mine.txt", "mine"}}},
};

class ReleaseTest : public SharedInstallFolderTest,
                    public testing::WithParamInterface<ReleaseCase> {
protected:
    void InstallFirst() {
        platform::RemoveTree(platform::PathFromAnsi(directory_));
        fs::create_directories(directory_);
        ASSERT_TRUE(Install(GetParam().first, "1"));
        Write(directory_, GetParam().userFiles);
    }
};

// Clean, the release lands as the row says. Then with the k-th file change
// of the commit failing, for every k: the release lands whole, or the
// folder is exactly what it was, with nothing kept aside.
TEST_P(ReleaseTest, EndsAtTheReleaseWithNothingOfAnyoneElsesLostOrAtTheOldOneWhole) {
    InstallFirst();
    file_faults::Arm(0, file_faults::Action::Fail);
    ASSERT_TRUE(Install(GetParam().next, "2"));
    const std::uint64_t steps = file_faults::Count();
    EXPECT_EQ(ClientFiles(directory_), GetParam().expected);
    const bool keptAny =
        std::any_of(GetParam().expected.begin(), GetParam().expected.end(),
                    [](const auto& file) { return file.first.rfind("autoupdate.kept/", 0) == 0; });
    EXPECT_EQ(kept_, keptAny ? "autoupdate.kept/1" : "");
    EXPECT_FALSE(InstallTransaction::IsBlocked(directory_));

    for (std::uint64_t k = 1; k <= steps && !HasFailure(); ++k) {
        SCOPED_TRACE("file change " + std::to_string(k) + " of " + std::to_string(steps));
        InstallFirst();
        const Files before = ClientFiles(directory_);
        file_faults::Arm(k, file_faults::Action::Fail);
        const bool committed = Install(GetParam().next, "2");
        file_faults::Disarm();
        EXPECT_NE(RecoverInterruptedInstall(directory_), Recovery::Blocked);
        EXPECT_EQ(ClientFiles(directory_), committed ? GetParam().expected : before);
    }
}

INSTANTIATE_TEST_SUITE_P(, ReleaseTest, testing::ValuesIn(kReleaseCases));

// Two packages that both bring a file: the one that drops it leaves it to
// the other.
TEST_F(SharedInstallFolderTest, AFileAnotherPackageStillHasStays) {
    ASSERT_TRUE(Install({{{"a.txt", "a1"}, {"shared.dll", "shared"}}}, "1", "p"));
    ASSERT_TRUE(Install({{{"shared.dll", "shared"}}}, "1", "q"));
    ASSERT_TRUE(Install({{{"a.txt", "a2"}}}, "2", "p"));
    EXPECT_EQ(ClientFiles(directory_), (Files{{"a.txt", "a2"}, {"shared.dll", "shared"}}));
    ASSERT_TRUE(Install({{{"q.txt", "q2"}}}, "2", "q"));
    EXPECT_EQ(ClientFiles(directory_), (Files{{"a.txt", "a2"}, {"q.txt", "q2"}}));
}

// An install made by an updater before the ownership record: the files
// there are no package's that it knows of, so only what a manifest names
// goes; the record starts with the next package.
TEST_F(SharedInstallFolderTest, AnInstallWithoutARecordRemovesOnlyWhatTheManifestNames) {
    Write(directory_, {{"a.txt", "a1"}, {"b.txt", "b1"}, {"c.txt", "c1"}});
    WriteTextFile(work_ / "install/update.ini", "[p]\r\nMD5=1\r\n");
    ASSERT_TRUE(Install({{{"a.txt", "a2"}}, "remove c.txt\n"}, "2"));
    EXPECT_EQ(ClientFiles(directory_), (Files{{"a.txt", "a2"}, {"b.txt", "b1"}}));
    EXPECT_EQ(
        ReadTextFile(work_ / "install/autoupdate.files"),
        "autoupdate files 1\npackage p\n2:crc32:" +
            [] {
                char hex[9];
                std::snprintf(hex, sizeof(hex), "%08lx",
                              crc32(0, reinterpret_cast<const Bytef*>("a2"), 2));
                return std::string(hex);
            }() +
            " a.txt\n");
    ASSERT_TRUE(Install({{{"d.txt", "d3"}}}, "3"));
    EXPECT_EQ(ClientFiles(directory_), (Files{{"b.txt", "b1"}, {"d.txt", "d3"}}));
}

// What moves aside never overwrites what was kept before.
TEST_F(SharedInstallFolderTest, EachCommitKeepsAsideInAFolderOfItsOwn) {
    ASSERT_TRUE(Install({{{"a.txt", "a1"}, {"b.txt", "b1"}}}, "1"));
    Write(directory_, {{"b.txt", "b mine"}});
    ASSERT_TRUE(Install({{{"a.txt", "a2"}}}, "2"));
    Write(directory_, {{"b", "another b"}});
    ASSERT_TRUE(Install({{{"a.txt", "a3"}, {"b/in.txt", "in"}}}, "3"));
    EXPECT_EQ(kept_, "autoupdate.kept/2");
    EXPECT_EQ(ClientFiles(directory_), (Files{{"a.txt", "a3"},
                                              {"b/in.txt", "in"},
                                              {"autoupdate.kept/1/b.txt", "b mine"},
                                              {"autoupdate.kept/2/b", "another b"}}));
}

std::string StampOf(const std::string& content) {
    return FileStamp::Crc32(content.size(), static_cast<std::uint32_t>(crc32(
                                                0, reinterpret_cast<const Bytef*>(content.data()),
                                                static_cast<uInt>(content.size()))))
        .ToText();
}

// A transaction that was stopped half way, after which the client ran on
// the half new files: it made a file in a folder the transaction brought,
// and changed a new file. The undo takes away only what the transaction
// moved in; the client's files are kept aside.
TEST_F(SharedInstallFolderTest, AnUndoKeepsWhatCameAfterTheTransaction) {
    const std::string work = work_ / "install/autoupdate.work";
    fs::create_directories(work + "/backup");
    fs::create_directories(work + "/staging");
    Write(directory_, {{"a.txt", "a new"},
                       {"newdir/x.txt", "x new"},
                       {"newdir/client.db", "the client's data"},
                       {"b.txt", "b as the client changed it"},
                       {"c.txt", "c new"}});
    WriteTextFile(work + "/backup/a.txt", "a old");
    WriteTextFile(work + "/journal", "autoupdate journal 5\nswapping\ntree newdir\nintree " +
                                         StampOf("x new") + " newdir/x.txt\nreplaced " +
                                         StampOf("a new") + " a.txt\nnew " + StampOf("b new") +
                                         " b.txt\nnew " + StampOf("c new") + " c.txt\n");
    platform::FilePath kept;
    EXPECT_EQ(RecoverInterruptedInstall(directory_, &kept), Recovery::Undone);
    EXPECT_EQ(platform::PathToUtf8(kept), "autoupdate.kept/1");
    EXPECT_EQ(ClientFiles(directory_),
              (Files{{"a.txt", "a old"},
                     {"autoupdate.kept/1/newdir/client.db", "the client's data"},
                     {"autoupdate.kept/1/b.txt", "b as the client changed it"}}));
    EXPECT_FALSE(fs::exists(work_ / "install/newdir"));
}

}  // namespace
