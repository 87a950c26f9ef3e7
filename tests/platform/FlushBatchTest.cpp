#include "platform/FlushBatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileFaults.h"
#include "platform/FileSystem.h"
#include "support/TestFiles.h"

namespace {

using testing_support::ScopedDirectory;
namespace file_faults = platform::file_faults;

std::string Content(int writer, int file) {
    return std::to_string(writer) + "-" + std::to_string(file) + std::string(100, 'x');
}

std::string Name(int writer, int file) {
    return std::to_string(writer) + "-" + std::to_string(file);
}

platform::FilePath Path(const ScopedDirectory& folder, const std::string& name) {
    return platform::PathFromAnsi(folder / name);
}

// Two writers hand over more files than the batch keeps waiting: once Finish
// returns, each file is whole and closed, so that it can be renamed at once.
TEST(FlushBatchTest, EveryFileIsFlushedAndClosedWhenItFinishes) {
    constexpr int kWriters = 2;
    constexpr int kFilesEach = 400;
    const ScopedDirectory folder("flush-batch");
    platform::FlushBatch batch;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([&, writer] {
            for (int file = 0; file < kFilesEach; ++file) {
                platform::OutputFile output;
                const std::string content = Content(writer, file);
                ASSERT_TRUE(output.Create(Path(folder, Name(writer, file)),
                                          platform::OutputFile::Mode::CreateNew));
                ASSERT_EQ(output.Write(content.data(), content.size()), content.size());
                batch.Add(std::move(output));
            }
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    ASSERT_TRUE(batch.Finish());
    // A file still open without sharing could not be moved; no retries hide it.
    const auto budget = file_faults::RetryBudget();
    file_faults::SetRetryBudget(std::chrono::milliseconds(0));
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int file = 0; file < kFilesEach; ++file) {
            const std::string name = Name(writer, file);
            EXPECT_TRUE(platform::MoveFileTo(Path(folder, name), Path(folder, name + "-moved")));
            EXPECT_EQ(testing_support::ReadTextFile(folder / (name + "-moved")),
                      Content(writer, file));
        }
    }
    file_faults::SetRetryBudget(budget);
}

// A flush that fails fails the batch, and the file is closed all the same.
TEST(FlushBatchTest, AFailedFlushFailsTheBatch) {
    const ScopedDirectory folder("flush-batch-fault");
    platform::FlushBatch batch;
    platform::OutputFile output;
    ASSERT_TRUE(output.Create(Path(folder, "a"), platform::OutputFile::Mode::CreateNew));
    file_faults::Arm(1, file_faults::Action::Fail);  // the flush
    batch.Add(std::move(output));
    EXPECT_FALSE(batch.Finish());
    file_faults::Disarm();
    const auto budget = file_faults::RetryBudget();
    file_faults::SetRetryBudget(std::chrono::milliseconds(0));
    EXPECT_TRUE(platform::RemoveFile(Path(folder, "a")));
    file_faults::SetRetryBudget(budget);
}

}  // namespace
