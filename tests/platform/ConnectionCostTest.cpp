#include "platform/ConnectionCost.h"

#include <gtest/gtest.h>

#include "support/ChildProcess.h"

namespace {

using platform::ConnectionCost;

constexpr char kVariable[] = "AUTOUPDATE_TEST_CONNECTION_COST";

// What a test run names is what the updater sees; only a cost the user
// pays for stops a fetch nobody asked for.
TEST(ConnectionCostTest, ATestRunNamesTheCost) {
    const struct {
        const char* named;
        ConnectionCost cost;
        bool restricted;
        const char* described;
    } cases[] = {
        {"unrestricted", ConnectionCost::Unrestricted, false, "not metered"},
        {"metered", ConnectionCost::Metered, true, "metered"},
        {"roaming", ConnectionCost::Roaming, true, "roaming"},
        {"over-limit", ConnectionCost::OverDataLimit, true, "over its data limit"},
        {"approaching-limit", ConnectionCost::ApproachingDataLimit, true,
         "close to its data limit"},
        {"unknown", ConnectionCost::Unknown, false, "of unknown cost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        testing_support::SetEnvironment(kVariable, c.named);
        EXPECT_EQ(platform::ConnectionCostForTests(), c.cost);
        EXPECT_EQ(platform::QueryConnectionCost(), c.cost);
        EXPECT_EQ(platform::IsRestricted(c.cost), c.restricted);
        EXPECT_EQ(platform::DescribeConnectionCost(c.cost), c.described);
    }
    for (const char* other : {"", "Metered", "metered ", "free"}) {
        SCOPED_TRACE(other);
        testing_support::SetEnvironment(kVariable, other);
        EXPECT_EQ(platform::ConnectionCostForTests(), std::nullopt);
    }
}

}  // namespace
