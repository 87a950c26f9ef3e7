/*
 * Checks how an install folder gets its rollout bucket, a number from 0 up to but not including
 * kRolloutBuckets, and how that number lasts. The fixture gives a test its own folder, and calling
 * Settle again on that folder plays a later run, so the kept file carries the number from one to
 * the next. The text form of the file and a folder that cannot be written are tested apart from
 * it.
 */
#include "serviceclient/RolloutBucket.h"

#include <gtest/gtest.h>

#include "install/EntryName.h"
#include "support/TestFiles.h"

namespace {

using testing_support::ReadTextFile;
using testing_support::ScopedDirectory;
using testing_support::WriteTextFile;

class RolloutBucketTest : public testing::Test {
protected:
    std::string KeptPath() const { return folder_ / kRolloutBucketFileName; }
    RolloutBucket Settle(std::optional<int> policy = std::nullopt) const {
        return SettleRolloutBucket(folder_.path(), policy);
    }

    ScopedDirectory folder_{"rollout-bucket"};
};

// Drawn once, then the same on every run; a new install folder draws anew.
TEST_F(RolloutBucketTest, TheFirstRunDrawsAndEveryLaterOneSendsTheSame) {
    const RolloutBucket first = Settle();
    EXPECT_GE(first.number, 0);
    EXPECT_LT(first.number, kRolloutBuckets);
    EXPECT_EQ(first.origin, "drawn and kept in autoupdate.rollout");
    EXPECT_EQ(ReadTextFile(KeptPath()), std::to_string(first.number) + "\r\n");
    for (int run = 0; run < 3; ++run) {
        const RolloutBucket again = Settle();
        EXPECT_EQ(again.number, first.number);
        EXPECT_EQ(again.origin, "kept in autoupdate.rollout");
    }
}

TEST_F(RolloutBucketTest, ThePolicysBucketWinsAndLeavesTheFileAlone) {
    WriteTextFile(KeptPath(), "17\r\n");
    const RolloutBucket bucket = Settle(900);
    EXPECT_EQ(bucket.number, 900);
    EXPECT_EQ(bucket.origin, "set by the organisation's policy");
    EXPECT_EQ(ReadTextFile(KeptPath()), "17\r\n");
    EXPECT_EQ(Settle().number, 17) << "the kept one returns when the policy goes";
}

// Someone's edit, a torn write, another program's file: a fresh number,
// which then stays.
TEST_F(RolloutBucketTest, ADamagedFileIsReplaced) {
    // The last literal is split because a hex escape takes every hex digit that follows, so
    // "\xBF7" would be read as one escape. The second Settle proves that the fresh number was
    // written and not just returned.
    for (const char* damaged : {"", "abc", "1000", "-5", "12\n3", "42 ", "99999",
                                "\xEF\xBB\xBF"
                                "7"}) {
        SCOPED_TRACE(testing::PrintToString(damaged));
        WriteTextFile(KeptPath(), damaged);
        const RolloutBucket fresh = Settle();
        EXPECT_EQ(fresh.origin, "drawn and kept in autoupdate.rollout");
        EXPECT_EQ(Settle().number, fresh.number);
    }
}

// A leading zero does not change the value, so "0999" gives 999, but five digits are refused even
// when all are zero. One line end may follow the digits, a second one may not.
TEST(RolloutBucketParseTest, DigitsThenAtMostALineEnd) {
    const struct {
        const char* text;
        std::optional<int> bucket;
    } cases[] = {
        {"0", 0},     {"999", 999},  {"0999\r\n", 999}, {"417\n", 417},      {"1000", {}},
        {"", {}},     {"\r\n", {}},  {"4 17", {}},      {"417\r\n\r\n", {}}, {"+417", {}},
        {"417x", {}}, {"00000", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseRolloutBucket(c.text), c.bucket) << testing::PrintToString(c.text);
    }
}

// A failed write costs only the keeping: the caller still gets a number, and the origin says that
// it was not kept.
TEST(RolloutBucketFolderTest, AFolderThatCannotBeWrittenStillGivesABucket) {
    const RolloutBucket bucket = SettleRolloutBucket(
        testing_support::JoinPath(testing_support::ExecutableDirectory(),
                                  testing_support::UniqueName("missing-folder")),
        std::nullopt);
    EXPECT_LT(bucket.number, kRolloutBuckets);
    EXPECT_EQ(bucket.origin, "drawn; autoupdate.rollout could not be written");
}

}  // namespace
