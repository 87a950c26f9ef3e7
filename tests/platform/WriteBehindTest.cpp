/*
 * Has two threads write files and report the bytes to one shared WriteBehind, then reads every
 * file back. The inner block destroys that object after the writers are joined and before the
 * files are checked, so its shutdown is covered too.
 */
#include "platform/WriteBehind.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/TestFiles.h"

namespace {

using testing_support::ScopedDirectory;

// Two writers report several syncs' worth of files while they write: every
// file comes back whole, and the write-behind ends with its object.
TEST(WriteBehindTest, WritersGoOnWhileItSyncs) {
    constexpr int kWriters = 2;
    constexpr int kFilesEach = 12;
    // 4 MiB a file, so the 24 files report 96 MiB in total.
    constexpr std::size_t kFileBytes = 4 << 20;
    ScopedDirectory folder("write-behind-test");
    const auto content = [](int writer, int file) {
        // Each file gets a letter of its own, from 'a' to 'x' (writer 1, file 11: 'a' + 23), so
        // swapped contents would show.
        return std::string(kFileBytes, static_cast<char>('a' + writer * kFilesEach + file));
    };
    const auto name = [](int writer, int file) {
        return std::to_string(writer) + "-" + std::to_string(file) + ".bin";
    };
    {
        platform::WriteBehind writeBehind(platform::PathFromAnsi(folder.path()));
        std::vector<std::thread> writers;
        for (int writer = 0; writer < kWriters; ++writer) {
            writers.emplace_back([&, writer] {
                for (int file = 0; file < kFilesEach; ++file) {
                    testing_support::WriteTextFile(folder / name(writer, file),
                                                   content(writer, file));
                    writeBehind.Written(kFileBytes);
                }
            });
        }
        for (auto& writer : writers) {
            writer.join();
        }
    }
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int file = 0; file < kFilesEach; ++file) {
            EXPECT_EQ(testing_support::ReadTextFile(folder / name(writer, file)),
                      content(writer, file));
        }
    }
}

}  // namespace
