#include "install/InstallTransaction.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "install/PackageDownload.h"
#include "platform/FileFaults.h"
#include "platform/Module.h"
#include "record/RunLog.h"
#include "support/ChildProcess.h"
#include "support/RecordingWindow.h"
#include "support/ServiceConfigScope.h"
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
constexpr char kChildCa[] = "AUTOUPDATE_SWEEP_CA_BASE";
constexpr char kChildEndAt[] = "AUTOUPDATE_SWEEP_END_AT";

// A package's files, old and new: the new version changes two files and
// adds one in a folder of its own.
struct PackageVersion {
    std::map<std::string, std::string> files;  // relative name -> content; "" absent
};

const std::map<std::string, PackageVersion> kOld = {
    {"a", {{{"a1.txt", "a1 old"}, {"dir/a2.txt", "a2 old"}, {"new/a3.txt", ""}}}},
    {"b", {{{"b1.txt", "b1 old"}, {"MarlowBridge.exe", "client old"}}}},
};
const std::map<std::string, PackageVersion> kNew = {
    {"a", {{{"a1.txt", "a1 new"}, {"dir/a2.txt", "a2 new"}, {"new/a3.txt", "a3 new"}}}},
    {"b", {{{"b1.txt", "b1 new"}, {"MarlowBridge.exe", "client new"}}}},
};

std::string Zip(const PackageVersion& version) {
    std::vector<testing_support::ZipEntry> entries;
    for (const auto& [name, content] : version.files) {
        entries.push_back({name, content});
    }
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

void InstallOldVersion(const std::string& directory) {
    std::filesystem::remove_all(directory);
    std::filesystem::create_directories(JoinPath(directory, "dir"));
    for (const auto& [package, version] : kOld) {
        for (const auto& [name, content] : version.files) {
            if (!content.empty()) {
                WriteTextFile(JoinPath(directory, name), content);
            }
        }
    }
    WriteTextFile(JoinPath(directory, "update.ini"), "[a]\r\nMD5=1\r\n[b]\r\nMD5=1\r\n");
}

bool Update(const std::string& directory, const std::vector<std::string>& urls) {
    testing_support::RecordingWindow window;
    const RunLog log;  // writes nowhere
    install::DownloadPackages(urls, directory, "1.0.0", &window, log);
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
        config_ = std::make_unique<testing_support::ServiceConfigScope>(server_.Url());
        ActiveServiceConfig().pauseAfterFailedPackage = {};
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
    std::unique_ptr<testing_support::ServiceConfigScope> config_;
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
    testing_support::SetEnvironment(kChildCa, server_.Url());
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
    const char* base = std::getenv(kChildCa);
    const char* endAt = std::getenv(kChildEndAt);
    ASSERT_TRUE(directory && urls && base && endAt) << "run by InstallSweepTest only";
    testing_support::ServiceConfigScope config(base);
    ActiveServiceConfig().pauseAfterFailedPackage = {};
    const std::string list = urls;
    const auto split = list.find(';');
    file_faults::Arm(std::stoull(endAt), file_faults::Action::EndProcess);
    Update(directory, {list.substr(0, split), list.substr(split + 1)});
}

}  // namespace

namespace {

// A journal that cannot be read or undone keeps its backup: recovery leaves
// it, and no new transaction starts over it.
TEST(InstallTransactionTest, UnreadableJournalKeepsItsBackup) {
    testing_support::ScopedDirectory install("transaction-journal");
    const std::string work = install / "autoupdate.work";
    std::filesystem::create_directories(work + "/backup");
    WriteTextFile(work + "/journal", "not a journal");
    WriteTextFile(work + "/backup/client.dll", "the only old copy");
    RecoverInterruptedInstall(install.path());
    EXPECT_EQ(ReadTextFile(work + "/backup/client.dll"), "the only old copy");
    EXPECT_EQ(InstallTransaction::Begin(install.path()), nullptr);
    EXPECT_EQ(ReadTextFile(work + "/backup/client.dll"), "the only old copy");
}

}  // namespace
