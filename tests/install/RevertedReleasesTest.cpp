/*
 * Checks a record of releases that were taken back, each a version with a reason, by adding to it
 * and reading it back from an install directory, and by parsing raw text directly.
 */
#include "install/RevertedReleases.h"

#include <gtest/gtest.h>

#include "support/TestFiles.h"

namespace {

// Each release once, the latest word on it last; a version that could not
// stand alone on its line is not taken.
TEST(RevertedReleasesTest, KeepsEachReleaseOnceAndRefusesWhatCannotBeALine) {
    testing_support::ScopedDirectory install("reverted");
    EXPECT_TRUE(reverted_releases::Read(install.path()).empty());
    EXPECT_TRUE(reverted_releases::Add(install.path(), "2.0.0", "signal 11"));
    // The line break in the reason becomes a space, which keeps the entry on one line.
    EXPECT_TRUE(reverted_releases::Add(install.path(), "2.1.0", "two\nlines"));
    // Adding 2.0.0 again replaces its reason and moves it behind 2.1.0.
    EXPECT_TRUE(reverted_releases::Add(install.path(), "2.0.0", "status 0xC0000005"));
    // A space ends the version on its line, so a version containing one would read back cut short.
    for (const char* bad : {"", "2.0 .0", "2.0\n3.0"}) {
        EXPECT_FALSE(reverted_releases::Add(install.path(), bad, "why")) << bad;
    }
    const auto all = reverted_releases::Read(install.path());
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].version, "2.1.0");
    EXPECT_EQ(all[0].why, "two lines");
    EXPECT_EQ(all[1].version, "2.0.0");
    EXPECT_EQ(all[1].why, "status 0xC0000005");
    EXPECT_EQ(reverted_releases::Find(install.path(), "2.1.0")->why, "two lines");
    EXPECT_FALSE(reverted_releases::Find(install.path(), "3.0.0"));
}

TEST(RevertedReleasesTest, ReadsARecordEditedByHand) {
    // A line that starts with a space has no version and is skipped, like the empty one; "3.0.0"
    // loses its carriage return and has an empty reason.
    const auto read = reverted_releases::Parse(" no version\r\n\n3.0.0\r\n2.0.0 why\n");
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].version, "3.0.0");
    EXPECT_EQ(read[0].why, "");
    EXPECT_EQ(read[1].why, "why");
}

}  // namespace
