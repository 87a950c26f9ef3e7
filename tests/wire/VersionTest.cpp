// Release versions, as both ends compare them.
#include "wire/Version.h"

#include <gtest/gtest.h>

namespace {

TEST(VersionTest, VersionPinComparesWholeComponents) {
    const struct {
        const char* version;
        const char* prefix;
        bool inside;
    } cases[] = {
        {"2.0.7", "2.0.", true},   {"2.0", "2.0.", true},      {"2.0.7.1", "2.0", true},
        {"2.01.1", "2.0.", false}, {"2.1.0", "2.0.", false},   {"20.0", "2", false},
        {"2.0.7", "", true},       {"", "2.0.", false},        {"1.101", "2.", false},
        {"2.0.7", "2.0.7", true},  {"2.0.7", "2.0.70", false}, {"3", "3.", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VersionInsidePrefix(c.version, c.prefix), c.inside)
            << c.version << " in " << c.prefix;
    }
}

TEST(VersionTest, ComponentsCompareAsNumbersOrAsText) {
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"2.10", "2.9", 1},
        {"2.0", "2.0.0", 0},
        {"1.101", "2.0.0", -1},
        {"2.0.0", "2.0.0", 0},
        {"02.1", "2.1", 0},
        {"2.0.1", "2.0", 1},
        {"2.0-beta", "2.0-rc", -1},
        {"10", "9", 1},
        {"123456789012345678901234567890", "123456789012345678901234567889", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CompareVersions(c.a, c.b), c.order) << c.a << " against " << c.b;
        EXPECT_EQ(CompareVersions(c.b, c.a), -c.order) << c.b << " against " << c.a;
    }
}

}  // namespace
