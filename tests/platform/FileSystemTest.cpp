#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileFaults.h"
#include "platform/OutputFile.h"
#include "support/TestFiles.h"

namespace {

using platform::FilePath;
using testing_support::ReadTextFile;
using testing_support::ScopedDirectory;
using testing_support::WriteTextFile;
namespace file_faults = platform::file_faults;

// The changes of the file layer, each on a folder that holds "a.txt".
struct Change {
    const char* name;
    std::function<bool(const ScopedDirectory&)> run;
    std::function<bool(const ScopedDirectory&)> done;
};

FilePath At(const ScopedDirectory& folder, const std::string& relative) {
    return platform::PathFromAnsi(folder / relative);
}

bool Exists(const ScopedDirectory& folder, const std::string& relative) {
    return platform::PathExists(At(folder, relative));
}

const Change kChanges[] = {
    {"move", [](auto& f) { return platform::MoveFileTo(At(f, "a.txt"), At(f, "b.txt")); },
     [](auto& f) { return !Exists(f, "a.txt") && ReadTextFile(f / "b.txt") == "a"; }},
    {"replace",
     [](auto& f) {
         WriteTextFile(f / "b.txt", "b");
         return platform::ReplaceFileWith(At(f, "b.txt"), At(f, "a.txt"));
     },
     [](auto& f) { return ReadTextFile(f / "a.txt") == "b"; }},
    {"remove", [](auto& f) { return platform::RemoveFile(At(f, "a.txt")); },
     [](auto& f) { return !Exists(f, "a.txt"); }},
    {"copy", [](auto& f) { return platform::CopyFileTo(At(f, "a.txt"), At(f, "c.txt")); },
     [](auto& f) { return ReadTextFile(f / "c.txt") == "a"; }},
    {"remove tree", [](auto& f) { return platform::RemoveTree(platform::PathFromAnsi(f.path())); },
     [](auto& f) { return !platform::PathExists(platform::PathFromAnsi(f.path())); }},
    {"create",
     [](auto& f) {
         platform::OutputFile file;
         return file.Create(At(f, "a.txt"), platform::OutputFile::Mode::Replace) &&
                file.Write("new", 3) == 3;
     },
     [](auto& f) { return ReadTextFile(f / "a.txt") == "new"; }},
};

// A scanner holds a new file for a moment, without letting it be deleted or
// renamed: every change waits for it, on Windows, and then goes through.
TEST(FileSystemTest, ChangesWaitForAFileThatIsHeldForAMoment) {
    for (const Change& change : kChanges) {
        SCOPED_TRACE(change.name);
        ScopedDirectory folder("held-file");
        WriteTextFile(folder / "a.txt", "a");
        auto held = std::make_unique<std::ifstream>(folder / "a.txt", std::ios::binary);
        ASSERT_TRUE(*held);
        std::thread scanner([held = std::move(held)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            held.reset();
        });
        const bool made = change.run(folder);
        scanner.join();
        EXPECT_TRUE(made);
        EXPECT_TRUE(change.done(folder));
        EXPECT_EQ(platform::TakeHeldFileReport(), "");
    }
}

#ifdef _WIN32
class TransientFaultTest : public testing::Test {
protected:
    void TearDown() override {
        file_faults::Disarm();
        file_faults::SetRetryBudget(std::chrono::seconds(30));
        platform::SetHeldFileNotice(nullptr, nullptr);
        platform::TakeHeldFileReport();
    }
};

// The three errors that a scanner or an indexer causes on Windows: a change
// that meets one a few times goes through; one that meets it for longer
// than the retries last fails, and says which file it was and why.
TEST_F(TransientFaultTest, EveryChangeRetriesTheThreeErrors) {
    using file_faults::Transient;
    const std::pair<Transient, const char*> errors[] = {
        {Transient::SharingViolation, " is held"},
        {Transient::LockViolation, " is locked"},
        {Transient::AccessDenied, " refuses access (access denied)"}};
    for (const auto& [error, cause] : errors) {
        for (const Change& change : kChanges) {
            SCOPED_TRACE(std::string(change.name) + ", error " +
                         std::to_string(static_cast<int>(error)));
            {
                ScopedDirectory folder("transient");
                WriteTextFile(folder / "a.txt", "a");
                file_faults::ArmTransient(1, error, 3);
                EXPECT_TRUE(change.run(folder));
                EXPECT_TRUE(change.done(folder));
            }
            ScopedDirectory folder("transient-for-good");
            WriteTextFile(folder / "a.txt", "a");
            file_faults::SetRetryBudget(std::chrono::milliseconds(200));
            file_faults::ArmTransient(1, error, 1000);
            EXPECT_FALSE(change.run(folder));
            const std::string report = platform::TakeHeldFileReport();
            EXPECT_NE(report.find(cause), std::string::npos) << report;
            EXPECT_NE(report.find(".txt"), std::string::npos) << report;
            file_faults::SetRetryBudget(std::chrono::seconds(30));
        }
    }
}

// The run has one budget for waiting: once a file held for good has spent
// it, the next change that meets a scanner fails at once, rather than
// waiting as long again.
TEST_F(TransientFaultTest, TheRunWaitsFromOneBudget) {
    ScopedDirectory folder("one-budget");
    WriteTextFile(folder / "a.txt", "a");
    // Waits of 10, 20, 40 and 80 ms leave 60 ms, less than three tries take.
    file_faults::SetRetryBudget(std::chrono::milliseconds(210));
    file_faults::ArmTransient(1, file_faults::Transient::SharingViolation, 1000);
    EXPECT_FALSE(platform::RemoveFile(At(folder, "a.txt")));
    file_faults::ArmTransient(1, file_faults::Transient::SharingViolation, 3);
    EXPECT_FALSE(platform::RemoveFile(At(folder, "a.txt")));
    file_faults::SetRetryBudget(std::chrono::milliseconds(210));
    file_faults::ArmTransient(1, file_faults::Transient::SharingViolation, 3);
    EXPECT_TRUE(platform::RemoveFile(At(folder, "a.txt")));
}

// What spends none of it: a read-only target has its bit cleared before any
// retry, and a leftover of the updater's own that refuses access (a DLL
// another process keeps loaded) is left for a later run at once.
TEST_F(TransientFaultTest, ReadOnlyTargetsAndLeftoversNeverWait) {
    ScopedDirectory folder("no-waiting");
    file_faults::SetRetryBudget(std::chrono::seconds(30));
    WriteTextFile(folder / "target.txt", "old");
    platform::SetDosAttributes(At(folder, "target.txt"), 0x01);
    WriteTextFile(folder / "new.txt", "new");
    EXPECT_TRUE(platform::ReplaceFileWith(At(folder, "new.txt"), At(folder, "target.txt")));
    EXPECT_EQ(ReadTextFile(folder / "target.txt"), "new");

    std::filesystem::create_directories(folder / "leftover");
    WriteTextFile(folder / "leftover/loaded.dll", "held");
    file_faults::ArmTransient(1, file_faults::Transient::AccessDenied, 1000000);
    EXPECT_FALSE(platform::RemoveLeftover(At(folder, "leftover")));
    file_faults::Disarm();
    // Nothing of the budget went: a change held for three tries still waits.
    file_faults::ArmTransient(1, file_faults::Transient::SharingViolation, 3);
    EXPECT_TRUE(platform::RemoveFile(At(folder, "target.txt")));
    EXPECT_TRUE(platform::RemoveLeftover(At(folder, "leftover")));
}

// A change that waits a second says which file it waits for, once, on the
// thread that waits; what fails for good on another thread is in the
// report too.
TEST_F(TransientFaultTest, WaitsAreToldAndEveryThreadReports) {
    ScopedDirectory folder("told");
    WriteTextFile(folder / "a.txt", "a");
    std::vector<std::string> told;
    platform::SetHeldFileNotice(
        [](void* context, const FilePath& path) {
            static_cast<std::vector<std::string>*>(context)->push_back(platform::PathToUtf8(path));
        },
        &told);
    file_faults::ArmTransient(1, file_faults::Transient::SharingViolation, 9);
    EXPECT_TRUE(platform::RemoveFile(At(folder, "a.txt")));
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("a.txt"), std::string::npos);

    WriteTextFile(folder / "b.txt", "b");
    std::thread unpacking([&] {
        file_faults::SetRetryBudget(std::chrono::milliseconds(50));
        file_faults::ArmTransient(1, file_faults::Transient::SharingViolation, 1000);
        platform::RemoveFile(At(folder, "b.txt"));
    });
    unpacking.join();
    EXPECT_NE(platform::TakeHeldFileReport().find("b.txt is held"), std::string::npos);
}
#endif

}  // namespace
