#pragma once

#include <optional>
#include <string>

namespace platform {

// What the system says the network connection costs.
enum class ConnectionCost {
    Unrestricted,
    // Charged by the byte, or capped (a fixed plan).
    Metered,
    Roaming,
    OverDataLimit,
    ApproachingDataLimit,
    // The system cannot tell, or cannot be asked.
    Unknown,
};

// The cost of the machine's connection to the internet, as Windows's
// network list manager (INetworkCostManager::GetCost) tells it; on POSIX,
// Unrestricted. The calling thread must have COM initialized on Windows.
//
// A test run names the cost in the environment variable
// AUTOUPDATE_TEST_CONNECTION_COST instead ("unrestricted", "metered",
// "roaming", "over-limit", "approaching-limit", "unknown"): the system
// cannot be made to say a connection is metered under Wine, and nothing
// the service sends or a file holds reaches it.
ConnectionCost QueryConnectionCost();

// Whether a fetch the user did not ask for must wait: anything but
// Unrestricted and Unknown.
bool IsRestricted(ConnectionCost cost);

// "metered", "roaming" and the like, for the run log.
std::string DescribeConnectionCost(ConnectionCost cost);

// The cost the test variable names; nullopt when it is not set or names none.
std::optional<ConnectionCost> ConnectionCostForTests();

}  // namespace platform
