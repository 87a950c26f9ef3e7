/*
 * Reports the connection as unrestricted unless the tests supply a cost.
 */
#include "platform/ConnectionCost.h"

namespace platform {

ConnectionCost QueryConnectionCost() {
    return ConnectionCostForTests().value_or(ConnectionCost::Unrestricted);
}

}  // namespace platform
