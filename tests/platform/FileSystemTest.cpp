#include "platform/FileSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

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
        file_faults::SetRetryBudget(std::chrono::seconds(10));
    }
};

// The three errors that a scanner or an indexer causes on Windows: a change
// that meets one a few times goes through; one that meets it for longer
// than the retries last fails, and says which file was held.
TEST_F(TransientFaultTest, EveryChangeRetriesTheThreeErrors) {
    using file_faults::Transient;
    for (const Transient error :
         {Transient::SharingViolation, Transient::LockViolation, Transient::AccessDenied}) {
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
            EXPECT_NE(platform::TakeHeldFileReport().find("is held"), std::string::npos);
            file_faults::SetRetryBudget(std::chrono::seconds(10));
        }
    }
}
#endif

}  // namespace
