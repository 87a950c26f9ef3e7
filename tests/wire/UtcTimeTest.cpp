#include "wire/UtcTime.h"

#include <gtest/gtest.h>

namespace {

TEST(UtcTimeTest, ReadsAndWritesTimesInUtc) {
    const struct {
        const char* text;
        std::int64_t seconds;
    } cases[] = {
        {"1970-01-01T00:00:00Z", 0},          {"1969-12-31T23:59:59Z", -1},
        {"2024-02-29T23:59:59Z", 1709251199}, {"2027-02-01T00:00:00Z", 1801440000},
        {"2027-03-01T00:00:00Z", 1803859200},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseUtcTime(c.text), c.seconds) << c.text;
        EXPECT_EQ(FormatUtcTime(c.seconds), c.text) << c.seconds;
    }
    for (const char* text :
         {"2027-02-01T00:00:00", "2027-02-01 00:00:00Z", "2027-13-01T00:00:00Z",
          "2027-02-01T24:00:00Z", "2027-02-01T00:00:00+01:00", "-027-02-01T00:00:00Z",
          "2027-+2-01T00:00:00Z", "2027-02-01T00:00: 0Z", ""}) {
        EXPECT_FALSE(ParseUtcTime(text)) << text;
    }
}

}  // namespace
