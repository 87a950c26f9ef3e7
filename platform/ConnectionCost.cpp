/*
 * Classifies and words the cost of a network connection, and lets an environment variable supply a
 * cost for tests.
 */
#include "platform/ConnectionCost.h"

#include <cstdlib>
#include <utility>

namespace platform {

namespace {

constexpr char kTestVariable[] = "AUTOUPDATE_TEST_CONNECTION_COST";

// These are the variable's accepted values, not the wording of DescribeConnectionCost:
// "over-limit" here is "over its data limit" there.
constexpr std::pair<ConnectionCost, const char*> kNames[] = {
    {ConnectionCost::Unrestricted, "unrestricted"},
    {ConnectionCost::Metered, "metered"},
    {ConnectionCost::Roaming, "roaming"},
    {ConnectionCost::OverDataLimit, "over-limit"},
    {ConnectionCost::ApproachingDataLimit, "approaching-limit"},
    {ConnectionCost::Unknown, "unknown"},
};

}  // namespace

bool IsRestricted(ConnectionCost cost) {
    // Unknown counts as unrestricted, so a cost that cannot be determined holds nothing back. An
    // enumerator added later would count as restricted until it is named here.
    return cost != ConnectionCost::Unrestricted && cost != ConnectionCost::Unknown;
}

std::string DescribeConnectionCost(ConnectionCost cost) {
    switch (cost) {
        case ConnectionCost::Unrestricted:
            return "not metered";
        case ConnectionCost::Metered:
            return "metered";
        case ConnectionCost::Roaming:
            return "roaming";
        case ConnectionCost::OverDataLimit:
            return "over its data limit";
        case ConnectionCost::ApproachingDataLimit:
            return "close to its data limit";
        case ConnectionCost::Unknown:
            break;
    }
    return "of unknown cost";
}

std::optional<ConnectionCost> ConnectionCostForTests() {
    const char* value = std::getenv(kTestVariable);
    if (value == nullptr) {
        return std::nullopt;
    }
    for (const auto& [cost, name] : kNames) {
        // The match is exact, case included: "metered" is found, while "Metered" ends in nullopt,
        // just like an unset variable.
        if (std::string(value) == name) {
            return cost;
        }
    }
    return std::nullopt;
}

}  // namespace platform
