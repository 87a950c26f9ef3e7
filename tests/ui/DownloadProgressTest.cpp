#include "ui/DownloadProgress.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(DownloadProgressTest, ProgressLineAndBarValue) {
    // 1572864 of 10485760 bytes is 1.5 of 10 units of 1048576, hence 1.50M/10.00M and 15 percent;
    // index 1 prints as No.2.
    const auto update = ComputeProgressUpdate(nullptr, 10485760, 1572864, 3, 1);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->text, "update 3 packages in total,now it's downloading No.2(1.50M/10.00M)");
    EXPECT_EQ(update->barValue, 15);
}

// In doubles 29 / 100 * 100 comes to just under 29, so cutting gives 28; rounding, or multiplying
// before dividing, would break these values.
TEST(DownloadProgressTest, BarValueIsCutNotRounded) {
    const struct {
        double now;
        double total;
        int value;
    } cases[] = {{29, 100, 28},         {57, 100, 56}, {58, 100, 57},
                 {999999, 1000000, 99}, {0, 100, 0},   {100, 100, 100}};
    for (const auto& c : cases) {
        const auto update = ComputeProgressUpdate(nullptr, c.total, c.now, 1, 0);
        ASSERT_TRUE(update);
        EXPECT_EQ(update->barValue, c.value) << c.now << "/" << c.total;
    }
    EXPECT_EQ(ComputeProgressUpdate(nullptr, 100, 0, 1, 0)->text,
              "update 1 packages in total,now it's downloading No.1(0.00M/0.00M)");
}

TEST(DownloadProgressTest, UnknownTotalChangesNothing) {
    EXPECT_FALSE(ComputeProgressUpdate(nullptr, 0, 12345, 1, 0));
    EXPECT_FALSE(ComputeProgressUpdate("https://h/update/a_1.zip", 0, 0, 1, 0));
}

TEST(DownloadProgressTest, FailureLineNamesThePackage) {
    const auto update = ComputeProgressUpdate("https://h/update/pkg_abc.zip", -1.0, -1.0, 2, 0);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->text, "Download pkg_abc.zip failure");
    EXPECT_FALSE(update->barValue);
    // A URL without the update folder is named whole.
    EXPECT_EQ(ComputeProgressUpdate("https://h/files/pkg_abc.zip", -1.0, -1.0, 2, 0)->text,
              "Download https://h/files/pkg_abc.zip failure");
}

}  // namespace

namespace {

// However many progress reports come before the window takes them, it gets
// the latest only; failure lines all come, in order; the window is told once
// per batch.
TEST(ProgressMailboxTest, CoalescesProgressAndKeepsFailures) {
    ProgressMailbox mailbox;
    EXPECT_TRUE(mailbox.Put({"10%", 10}));
    for (int value = 11; value <= 50; ++value) {
        EXPECT_FALSE(mailbox.Put({std::to_string(value) + "%", value}));
    }
    EXPECT_FALSE(mailbox.Put({"Download a_1.zip failure", std::nullopt}));
    // The failure line now stands last, so 60% cannot replace 50%; it starts a new entry, which
    // 70% then replaces.
    EXPECT_FALSE(mailbox.Put({"60%", 60}));
    EXPECT_FALSE(mailbox.Put({"70%", 70}));
    const auto taken = mailbox.Take();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[0].text, "50%");
    EXPECT_EQ(taken[1].text, "Download a_1.zip failure");
    EXPECT_EQ(taken[2].barValue, 70);
    EXPECT_TRUE(mailbox.Take().empty());
    EXPECT_TRUE(mailbox.Put({"80%", 80})) << "taken: the window is told again";
}

}  // namespace

namespace {

// Reports as libcurl sends them, a few kilobytes apart: a transfer's first,
// its last and any failure are worked out, the rest once the interval has
// passed since the last that was.
TEST(ProgressPaceTest, FirstLastAndFailuresAlwaysTheRestPaced) {
    ProgressPace pace;
    EXPECT_TRUE(pace.Due(nullptr, 1000.0, 0.0)) << "a transfer's first";
    EXPECT_FALSE(pace.Due(nullptr, 1000.0, 10.0));
    EXPECT_FALSE(pace.Due(nullptr, 1000.0, 20.0));
    EXPECT_TRUE(pace.Due("https://h/update/a_1.zip", -1.0, -1.0)) << "a failure";
    EXPECT_TRUE(pace.Due(nullptr, 2000.0, 0.0)) << "the next transfer's first";
    EXPECT_TRUE(pace.Due(nullptr, 2000.0, 2000.0)) << "its last";
    std::this_thread::sleep_for(ProgressPace::kInterval + std::chrono::milliseconds(5));
    EXPECT_TRUE(pace.Due(nullptr, 3000.0, 30.0));
    std::this_thread::sleep_for(ProgressPace::kInterval + std::chrono::milliseconds(5));
    EXPECT_TRUE(pace.Due(nullptr, 3000.0, 40.0)) << "the interval passed";
}

}  // namespace
