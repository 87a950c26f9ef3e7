#include "install/InstallTransaction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "install/EntryName.h"
#include "install/InstallRecovery.h"
#include "install/PackageDownload.h"
#include "install/PackageInstaller.h"
#include "install/ReleaseTrial.h"
#include "install/RevertedReleases.h"
#include "platform/FileFaults.h"
#include "platform/FileSystem.h"
#include "platform/Module.h"
#include "platform/OutputFile.h"
#include "record/RunLog.h"
#include "support/ChildProcess.h"
#include "support/HttpSettingsScope.h"
#include "support/RecordingWindow.h"
#include "support/TestFiles.h"
#include "support/TestServer.h"
#include "support/ZipBuilder.h"

namespace {

using testing_support::JoinPath;
using testing_support::MakeZip;
using testing_support::ReadTextFile;
using testing_support::WriteTextFile;
namespace file_faults = platform::file_faults;

// What a child run of the update is told through its environment.
constexpr char kChildDirectory[] = "AUTOUPDATE_SWEEP_DIRECTORY";
constexpr char kChildUrls[] = "AUTOUPDATE_SWEEP_URLS";
constexpr char kChildEndAt[] = "AUTOUPDATE_SWEEP_END_AT";

// A package's files, old and new: the new version changes two files, adds
// one in a folder of its own, drops one, turns a file into a folder and a
// folder into a file.
struct PackageVersion {
    std::map<std::string, std::string> files;  // relative name -> content; "" absent
};

const std::map<std::string, PackageVersion> kOld = {
    {"a",
     {{{"a1.txt", "a1 old"},
       {"dir/a2.txt", "a2 old"},
       {"new/a3.txt", ""},
       {"dir/a4.txt", "a4 old"},
       {"f", "f old"},
       {"f/in.txt", ""},
       {"g/h/i.txt", "i old"},
       {"g", ""}}}},
    {"b", {{{"b1.txt", "b1 old"}, {"MarlowBridge.exe", "client old"}}}},
};
const std::map<std::string, PackageVersion> kNew = {
    {"a",
     {{{"a1.txt", "a1 new"},
       {"dir/a2.txt", "a2 new"},
       {"new/a3.txt", "a3 new"},
       {"dir/a4.txt", ""},
       {"f", ""},
       {"f/in.txt", "in new"},
       {"g/h/i.txt", ""},
       {"g", "g new"}}}},
    {"b", {{{"b1.txt", "b1 new"}, {"MarlowBridge.exe", "client new"}}}},
};

// The package of version: its files, and a manifest that removes the ones it lacks.
std::string Zip(const PackageVersion& version) {
    std::vector<testing_support::ZipEntry> entries;
    std::string manifest = "autoupdate manifest 1\n";
    for (const auto& [name, content] : version.files) {
        if (content.empty()) {
            manifest += "remove " + name + "\n";
        } else {
            entries.push_back({name, content});
        }
    }
    entries.push_back({"autoupdate.manifest", manifest});
    return MakeZip(entries);
}

// Whether the files of package in directory are all the old ones (-1), all
// the new ones (+1), or a mix (0).
int VersionOf(const std::string& directory, const std::string& package) {
    bool old = true;
    bool fresh = true;
    for (const auto& [name, content] : kOld.at(package).files) {
        const std::string path = JoinPath(directory, name);
        const std::string found = std::filesystem::exists(path) ? ReadTextFile(path) : "";
        old = old && found == content;
        fresh = fresh && found == kNew.at(package).files.at(name);
    }
    return old ? -1 : fresh ? 1 : 0;
}

// The digest the record holds for package: "1" old, "2" new.
int RecordedVersionOf(const std::string& directory, const std::string& package) {
    const std::string record = ReadTextFile(JoinPath(directory, "update.ini"));
    const std::string entry = "[" + package + "]\r\nMD5=";
    const auto at = record.find(entry);
    const char digest = at == std::string::npos ? '?' : record[at + entry.size()];
    return digest == '1' ? -1 : digest == '2' ? 1 : 0;
}

// Whether the ownership record lists package's files: the old version was
// installed by an updater before it, so only the new one is listed.
bool OwnershipRecorded(const std::string& directory, const std::string& package) {
    const std::string path = JoinPath(directory, "autoupdate.files");
    return std::filesystem::exists(path) &&
           ReadTextFile(path).find("\npackage " + package + "\n") != std::string::npos;
}

void InstallOldVersion(const std::string& directory) {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(JoinPath(directory, "dir"));
    for (const auto& [package, version] : kOld) {
        for (const auto& [name, content] : version.files) {
            if (!content.empty()) {
                std::filesystem::create_directories(
                    std::filesystem::path(JoinPath(directory, name)).parent_path());
                WriteTextFile(JoinPath(directory, name), content);
            }
        }
    }
    WriteTextFile(JoinPath(directory, "update.ini"), "[a]\r\nMD5=1\r\n[b]\r\nMD5=1\r\n");
}

// Packages unsigned, and no pause after a failed one.
Deployment UpdateDeployment() {
    Deployment deployment;
    deployment.pauseAfterFailedPackage = {};
    return deployment;
}

bool Update(const std::string& directory, const std::vector<std::string>& urls,
            bool keepBackups = false) {
    testing_support::RecordingWindow window;
    const RunLog log;  // writes nowhere
    std::vector<PackageReport> reports;
    install::DownloadPackages(UpdateDeployment(), urls, directory, "1.0.0", &window, log, reports,
                              nullptr, {}, keepBackups);
    return window.Failures().empty();
}

// A two-package update, fault by fault: for every k the k-th file change of
// the update fails, or the process ends right there. Afterwards, once the
// next run has recovered, each package is wholly old or wholly new, the
// record agrees with its files, and a clean run ends on the new version.
class InstallSweepTest : public testing::Test {
protected:
    void SetUp() override {
        for (const auto& [package, version] : kNew) {
            packages_[package + "_2.zip"] = Zip(version);
        }
        server_.ServePackages(packages_);
        server_.Start();
        settings_ = std::make_unique<testing_support::HttpSettingsScope>();
        urls_ = {server_.Url("/update/a_2.zip"), server_.Url("/update/b_2.zip")};
    }
    void TearDown() override { file_faults::Disarm(); }

    // The file changes a clean update makes.
    std::uint64_t CountOperations() {
        InstallOldVersion(directory_);
        file_faults::Arm(0, file_faults::Action::Fail);
        EXPECT_TRUE(Update(directory_, urls_));
        const std::uint64_t count = file_faults::Count();
        ExpectVersions(1, 1);
        return count;
    }

    // Each package whole, the record true; then a clean run finishes.
    void ExpectConsistentThenFinish() {
        RecoverInterruptedInstall(directory_);
        EXPECT_FALSE(std::filesystem::exists(JoinPath(directory_, "autoupdate.work")));
        for (const char* package : {"a", "b"}) {
            const int files = VersionOf(directory_, package);
            EXPECT_NE(files, 0) << package << " is half old, half new";
            EXPECT_EQ(RecordedVersionOf(directory_, package), files) << package;
            EXPECT_EQ(OwnershipRecorded(directory_, package), files == 1) << package;
        }
        EXPECT_TRUE(Update(directory_, urls_));
        ExpectVersions(1, 1);
    }

    void ExpectVersions(int a, int b) {
        EXPECT_EQ(VersionOf(directory_, "a"), a);
        EXPECT_EQ(VersionOf(directory_, "b"), b);
        EXPECT_EQ(RecordedVersionOf(directory_, "a"), a);
        EXPECT_EQ(RecordedVersionOf(directory_, "b"), b);
    }

    testing_support::ScopedDirectory work_{"sweep"};
    const std::string directory_ = work_ / "install";
    std::map<std::string, std::string> packages_;  // filled before the server answers
    testing_support::TestServer server_;
    std::unique_ptr<testing_support::HttpSettingsScope> settings_;
    std::vector<std::string> urls_;
};

TEST_F(InstallSweepTest, EveryFailingFileOperationLeavesWholePackages) {
    const std::uint64_t operations = CountOperations();
    ASSERT_GT(operations, 20u);
    for (std::uint64_t k = 1; k <= operations; ++k) {
        SCOPED_TRACE("file operation " + std::to_string(k) + " of " + std::to_string(operations));
        InstallOldVersion(directory_);
        file_faults::Arm(k, file_faults::Action::Fail);
        Update(directory_, urls_);
        file_faults::Disarm();
        ExpectConsistentThenFinish();
        if (HasFailure()) {
            break;
        }
    }
}

TEST_F(InstallSweepTest, EndingTheProcessAtAnyFileOperationLeavesWholePackages) {
    const std::uint64_t operations = CountOperations();
    testing_support::SetEnvironment(kChildDirectory, directory_);
    testing_support::SetEnvironment(kChildUrls, urls_[0] + ";" + urls_[1]);
    for (std::uint64_t k = 1; k <= operations; ++k) {
        SCOPED_TRACE("process ended at file operation " + std::to_string(k) + " of " +
                     std::to_string(operations));
        InstallOldVersion(directory_);
        testing_support::SetEnvironment(kChildEndAt, std::to_string(k));
        testing_support::ChildProcess child(platform::GetModuleFilePath(),
                                            {"--gtest_filter=InstallSweepChild.DISABLED_Update",
                                             "--gtest_also_run_disabled_tests"});
        const int code = child.Wait();
        EXPECT_TRUE(code == 86 || code == 0) << "exit code " << code;
        ExpectConsistentThenFinish();
        if (HasFailure()) {
            break;
        }
    }
}

// The update as a process of its own, ended by the fault check at the file
// operation its parent names.
TEST(InstallSweepChild, DISABLED_Update) {
    const char* directory = std::getenv(kChildDirectory);
    const char* urls = std::getenv(kChildUrls);
    const char* endAt = std::getenv(kChildEndAt);
    ASSERT_TRUE(directory && urls && endAt) << "run by InstallSweepTest only";
    testing_support::HttpSettingsScope settings;
    const std::string list = urls;
    const auto split = list.find(';');
    file_faults::Arm(std::stoull(endAt), file_faults::Action::EndProcess);
    Update(directory, {list.substr(0, split), list.substr(split + 1)});
}

}  // namespace

namespace {

// A small package over an old install, as a transaction that records
// itself; the sweep below runs over each.
struct DoubleFaultCase {
    const char* name;
    // The old files, with whether they are read-only; "" where none is.
    std::map<std::string, std::pair<std::string, bool>> old;
    std::vector<testing_support::ZipEntry> package;
    // The new files; "" where none is.
    std::map<std::string, std::string> fresh;
};

// gtest names a failing case by this.
void PrintTo(const DoubleFaultCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr std::uint32_t kReadOnly = 0x01;

const DoubleFaultCase kDoubleFaultCases[] = {
    // It replaces a file and a read-only one, adds a read-only file to a
    // folder and a new folder, and removes a read-only file.
    {"files",
     {{"a.txt", {"a old", false}},
      {"ro.txt", {"ro old", true}},
      {"dir/gone.txt", {"gone old", true}},
      {"dir/x.txt", {"x old", false}},
      {"dir/y.txt", {"", false}},
      {"tree/z.txt", {"", false}}},
     {{"a.txt", "a new"},
      {"ro.txt", "ro new", kReadOnly},
      {"dir/y.txt", "y new", kReadOnly},
      {"tree/z.txt", "z new"},
      {"autoupdate.manifest", "autoupdate manifest 1\nremove dir/gone.txt\n"}},
     {{"a.txt", "a new"},
      {"ro.txt", "ro new"},
      {"dir/gone.txt", ""},
      {"dir/x.txt", "x old"},
      {"dir/y.txt", "y new"},
      {"tree/z.txt", "z new"}}},
    // A file turns into a folder, and a folder (with one below it) into a file.
    {"shapes",
     {{"f", {"f old", true}},
      {"f/in.txt", {"", false}},
      {"g/h/i.txt", {"i old", false}},
      {"g", {"", false}}},
     {{"f/in.txt", "in new"},
      {"g", "g new"},
      {"autoupdate.manifest", "autoupdate manifest 1\nremove f\nremove g/h/i.txt\n"}},
     {{"f", ""}, {"f/in.txt", "in new"}, {"g/h/i.txt", ""}, {"g", "g new"}}},
};

class DoubleFaultTest : public testing::TestWithParam<DoubleFaultCase> {
protected:
    void InstallOld() {
        platform::RemoveTree(platform::PathFromAnsi(directory_));
        std::filesystem::create_directories(directory_);
        for (const auto& [name, file] : GetParam().old) {
            if (file.first.empty()) {
                continue;
            }
            const std::string path = JoinPath(directory_, name);
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            WriteTextFile(path, file.first);
            if (file.second) {
                platform::SetDosAttributes(platform::PathFromAnsi(path), kReadOnly);
            }
        }
        WriteTextFile(JoinPath(directory_, "update.ini"), "[p]\r\nMD5=1\r\n");
    }

    // A staged transaction, ready to commit.
    std::unique_ptr<InstallTransaction> Stage() {
        auto transaction = InstallTransaction::Begin(directory_);
        EXPECT_NE(transaction, nullptr);
        if (transaction) {
            EXPECT_TRUE(StagePackage(archive_, *transaction));
            EXPECT_TRUE(transaction->StageRecord("p", "2"));
        }
        return transaction;
    }

    // A file's content; "" where none is (nothing, or a folder).
    std::string Read(const std::string& relative) const {
        const std::string path = JoinPath(directory_, relative);
        return std::filesystem::is_regular_file(path) ? ReadTextFile(path) : "";
    }

    // -1 when every file is old and the record says so, +1 when every one is
    // new and recorded, 0 for anything else.
    int State() const {
        bool old = Read("update.ini") == "[p]\r\nMD5=1\r\n";
        bool fresh = Read("update.ini") == "[p]\r\nMD5=2\r\n";
        for (const auto& [name, file] : GetParam().old) {
            old = old && Read(name) == file.first;
            fresh = fresh && Read(name) == GetParam().fresh.at(name);
        }
        return old ? -1 : fresh ? 1 : 0;
    }

    void TearDown() override { file_faults::Disarm(); }

    testing_support::ScopedDirectory work_{"double-fault"};
    const std::string directory_ = work_ / "install";
    const std::string archive_ = [this] {
        const std::string path = work_ / "package.zip";
        WriteTextFile(path, MakeZip(GetParam().package));
        return path;
    }();
};

// The commit fails at its k-th file change, then its undo at the j-th after
// that; the next run's recovery fails at its first change, and the one after
// that runs clean. Whatever the pair, every file ends old or new, the record
// agrees, and the next package can begin: an undo run twice never deletes a
// file it had put back.
TEST_P(DoubleFaultTest, CommitAndUndoFailingAtEveryPairOfStepsLeaveAWholeVersion) {
    InstallOld();
    auto transaction = Stage();
    ASSERT_TRUE(transaction);
    file_faults::Arm(0, file_faults::Action::Fail);
    ASSERT_TRUE(transaction->Commit());
    const std::uint64_t commitSteps = file_faults::Count();
    transaction.reset();
    ASSERT_EQ(State(), 1);

    int undoneOnce = 0;
    int undoneLater = 0;
    for (std::uint64_t k = 1; k <= commitSteps; ++k) {
        for (std::uint64_t j = 1;; ++j) {
            SCOPED_TRACE("commit step " + std::to_string(k) + ", undo step " + std::to_string(j));
            InstallOld();
            transaction = Stage();
            ASSERT_TRUE(transaction);
            file_faults::Arm(k, file_faults::Action::Fail, k + j);
            const bool committed = transaction->Commit();
            const bool secondReached = file_faults::Count() >= k + j;
            file_faults::Disarm();
            transaction.reset();
            if (!committed && !InstallTransaction::IsBlocked(directory_)) {
                ++undoneOnce;
                EXPECT_EQ(State(), -1);
            }
            if (InstallTransaction::IsBlocked(directory_)) {
                ++undoneLater;
                file_faults::Arm(1, file_faults::Action::Fail);
                RecoverInterruptedInstall(directory_);
                file_faults::Disarm();
            }
            EXPECT_NE(RecoverInterruptedInstall(directory_), Recovery::Blocked);
            EXPECT_FALSE(InstallTransaction::IsBlocked(directory_));
            EXPECT_EQ(State(), committed ? 1 : -1);
            EXPECT_TRUE(Stage() != nullptr);
            if (HasFailure() || !secondReached) {
                break;
            }
        }
        if (HasFailure()) {
            break;
        }
    }
    // The sweep reached both kinds of failure.
    EXPECT_GT(undoneOnce, 0);
    EXPECT_GT(undoneLater, 0);
}

INSTANTIATE_TEST_SUITE_P(, DoubleFaultTest, testing::ValuesIn(kDoubleFaultCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A journal of the earlier version, which did not say whether a file was new,
// is still finished or undone.
TEST(InstallTransactionTest, JournalOfTheEarlierVersionIsUndone) {
    testing_support::ScopedDirectory install("transaction-v1");
    const std::string work = install / "autoupdate.work";
    std::filesystem::create_directories(work + "/backup");
    std::filesystem::create_directories(work + "/staging");
    WriteTextFile(install / "a.txt", "a new");
    WriteTextFile(install / "b.txt", "b new");
    WriteTextFile(work + "/backup/a.txt", "a old");
    WriteTextFile(work + "/journal", "autoupdate journal 1\nswapping\nfile a.txt\nfile b.txt\n");
    EXPECT_EQ(RecoverInterruptedInstall(install.path()), Recovery::Undone);
    EXPECT_EQ(ReadTextFile(install / "a.txt"), "a old");
    EXPECT_FALSE(std::filesystem::exists(install / "b.txt"));
    EXPECT_FALSE(std::filesystem::exists(work));
}

// A work folder that cannot be removed (a replaced DLL still loaded by
// another process) is passed by: the next transaction takes a folder of its
// own.
TEST(InstallTransactionTest, LeftoverWorkFolderNeverBlocksANewTransaction) {
    testing_support::ScopedDirectory install("transaction-leftover");
    const std::string leftover = install / "autoupdate.work";
    std::filesystem::create_directories(leftover + "/backup");
    WriteTextFile(leftover + "/backup/loaded.dll", "still mapped");
    platform::file_faults::Arm(1, platform::file_faults::Action::Fail);  // the removal fails
    auto transaction = InstallTransaction::Begin(install.path());
    platform::file_faults::Disarm();
    ASSERT_NE(transaction, nullptr);
    ASSERT_TRUE(transaction->StageRecord("p", "1"));
    EXPECT_TRUE(transaction->Commit());
    EXPECT_EQ(ReadTextFile(install / "update.ini"), "[p]\r\nMD5=1\r\n");
    EXPECT_EQ(RecoverInterruptedInstall(install.path()), Recovery::Nothing);
    EXPECT_FALSE(std::filesystem::exists(leftover));
}

// A release confirmed without a package: the record alone goes forward, and
// a failing step at any point leaves the old record or the new one whole.
TEST(InstallTransactionTest, TheReleaseRecordAloneIsReplacedWhole) {
    testing_support::ScopedDirectory install("transaction-release");
    const std::string record = install / "autoupdate.release";
    WriteTextFile(record, "sequence 1\n");
    for (std::uint64_t step = 1;; ++step) {
        platform::file_faults::Arm(step, platform::file_faults::Action::Fail);
        auto transaction = InstallTransaction::Begin(install.path());
        const bool committed = transaction != nullptr &&
                               transaction->StageReleaseRecord("sequence 2\n") &&
                               transaction->Commit();
        transaction.reset();
        const bool faulted = platform::file_faults::Count() >= step;
        platform::file_faults::Disarm();
        RecoverInterruptedInstall(install.path());
        const std::string now = ReadTextFile(record);
        EXPECT_TRUE(now == "sequence 1\n" || now == "sequence 2\n")
            << "step " << step << ": " << now;
        if (!faulted) {
            EXPECT_TRUE(committed);
            EXPECT_EQ(now, "sequence 2\n");
            break;
        }
        WriteTextFile(record, "sequence 1\n");
    }
    EXPECT_EQ(RecoverInterruptedInstall(install.path()), Recovery::Nothing);
}

// A journal that cannot be read or undone keeps its backup: recovery leaves
// it, and no new transaction starts over it.
TEST(InstallTransactionTest, UnreadableJournalKeepsItsBackup) {
    testing_support::ScopedDirectory install("transaction-journal");
    const std::string work = install / "autoupdate.work";
    std::filesystem::create_directories(work + "/backup");
    WriteTextFile(work + "/journal", "not a journal");
    WriteTextFile(work + "/backup/client.dll", "the only old copy");
    EXPECT_EQ(RecoverInterruptedInstall(install.path()), Recovery::Unreadable);
    EXPECT_EQ(ReadTextFile(work + "/backup/client.dll"), "the only old copy");
    EXPECT_TRUE(InstallTransaction::IsBlocked(install.path()));
    EXPECT_EQ(InstallTransaction::Begin(install.path()), nullptr);
    EXPECT_EQ(ReadTextFile(work + "/backup/client.dll"), "the only old copy");
}

// The two-package update with the backups kept for the first start: what
// becomes of the release once the start was watched, or the watch was cut
// short.
class ReleaseTrialTest : public InstallSweepTest {
protected:
    void InstallOnTrial() {
        InstallOldVersion(directory_);
        ASSERT_TRUE(Update(directory_, urls_, /*keepBackups=*/true));
        ExpectVersions(1, 1);
        EXPECT_TRUE(release_trial::Waiting(directory_));
        EXPECT_FALSE(InstallTransaction::IsBlocked(directory_)) << "waiting blocks nothing";
    }
    // What the client and the user wrote since: a file the release brought,
    // changed; a file in a folder it brought; one of their own at the top.
    void WriteMeanwhile() {
        WriteTextFile(JoinPath(directory_, "new/a3.txt"), "a3 changed by the client");
        WriteTextFile(JoinPath(directory_, "new/written.txt"), "the client's");
        WriteTextFile(JoinPath(directory_, "user.txt"), "the user's");
    }
    std::size_t WorkFolders() const {
        return install_recovery::WorkFolders(platform::PathFromAnsi(directory_)).size();
    }
    void ExpectMeanwhileKept(const platform::FilePath& kept) {
        EXPECT_EQ(ReadTextFile(JoinPath(directory_, "user.txt")), "the user's");
        ASSERT_FALSE(kept.empty());
        const std::string folder = JoinPath(directory_, platform::PathToUtf8(kept));
        EXPECT_EQ(ReadTextFile(JoinPath(folder, "new/a3.txt")), "a3 changed by the client");
        EXPECT_EQ(ReadTextFile(JoinPath(folder, "new/written.txt")), "the client's");
    }
};

TEST_F(ReleaseTrialTest, AFailedStartPutsBothPackagesBackAndKeepsWhatWasWrittenSince) {
    InstallOnTrial();
    EXPECT_EQ(WorkFolders(), 2u);
    WriteMeanwhile();
    platform::FilePath kept;
    EXPECT_TRUE(release_trial::PutBack(directory_, &kept));
    ExpectVersions(-1, -1);
    EXPECT_FALSE(OwnershipRecorded(directory_, "a"));
    EXPECT_EQ(WorkFolders(), 0u);
    ExpectMeanwhileKept(kept);
    EXPECT_FALSE(release_trial::Waiting(directory_));
}

TEST_F(ReleaseTrialTest, AProvedStartOrACutWatchKeepsTheRelease) {
    InstallOnTrial();
    release_trial::Keep(directory_);
    ExpectVersions(1, 1);
    EXPECT_EQ(WorkFolders(), 0u);

    // The updater killed while it watched: the next run keeps it too.
    InstallOnTrial();
    EXPECT_EQ(RecoverInterruptedInstall(directory_), Recovery::Finished);
    ExpectVersions(1, 1);
    EXPECT_EQ(WorkFolders(), 0u);
}

// The put-back cut short at every file change of it, every change failing
// from there on: the next run's recovery ends with the old release whole,
// unless the cut came before anything was marked, and then with the new one
// whole; never with one package of each. Once the old release is back, the
// new one is listed as put back, whatever step was cut.
TEST_F(ReleaseTrialTest, APutBackCutShortAnywhereEndsWithOneReleaseWhole) {
    const std::string reverted = JoinPath(directory_, kRevertedRecordName);
    InstallOnTrial();
    file_faults::Arm(0, file_faults::Action::Fail);
    ASSERT_TRUE(release_trial::Revert(directory_, "2.0.0", "crash", nullptr));
    const std::uint64_t changes = file_faults::Count();
    ASSERT_GT(changes, 4u);
    for (std::uint64_t k = 1; k <= changes; ++k) {
        SCOPED_TRACE("put-back cut at change " + std::to_string(k));
        std::filesystem::remove(reverted);
        InstallOnTrial();
        WriteTextFile(JoinPath(directory_, "user.txt"), "the user's");
        file_faults::Arm(k, file_faults::Action::Halt);
        const bool putBack = release_trial::Revert(directory_, "2.0.0", "crash", nullptr);
        file_faults::Disarm();
        platform::FilePath kept;
        const Recovery recovery = RecoverInterruptedInstall(directory_, &kept);
        EXPECT_NE(recovery, Recovery::Blocked);
        const int a = VersionOf(directory_, "a");
        EXPECT_NE(a, 0);
        ExpectVersions(a, a);
        EXPECT_EQ(WorkFolders(), 0u);
        EXPECT_EQ(ReadTextFile(JoinPath(directory_, "user.txt")), "the user's");
        // Only the removal of a work folder failed: a leftover without a
        // journal, which the next transaction clears away.
        if (putBack) {
            EXPECT_EQ(a, -1);
        } else if (a == -1) {
            EXPECT_EQ(recovery, Recovery::Undone);
        }
        if (a == -1) {
            EXPECT_TRUE(reverted_releases::Find(directory_, "2.0.0")) << "listed before the undo";
        }
    }
}

}  // namespace
