/*
 * Asks the Windows Network List Manager for the cost of the connection and reduces its flags to
 * one ConnectionCost. A cost supplied by the tests comes first and avoids COM altogether. A failed
 * call gives Unknown; COM is not initialised here, so that is up to the caller.
 */
#include "platform/ConnectionCost.h"

#include <windows.h>

#include <netlistmgr.h>

#include <memory>

namespace platform {

namespace {

// COM objects count their references: the owner gives its own back and must not delete the object.
struct ReleaseInterface {
    void operator()(IUnknown* object) const { object->Release(); }
};

// The most restrictive flag wins: a roaming connection is metered too.
ConnectionCost FromFlags(DWORD cost) {
    // The order of the tests sets the priority: VARIABLE together with ROAMING gives Roaming, as
    // that is tested before Metered.
    if ((cost & NLM_CONNECTION_COST_OVERDATALIMIT) != 0) {
        return ConnectionCost::OverDataLimit;
    }
    if ((cost & NLM_CONNECTION_COST_ROAMING) != 0) {
        return ConnectionCost::Roaming;
    }
    if ((cost & NLM_CONNECTION_COST_APPROACHINGDATALIMIT) != 0) {
        return ConnectionCost::ApproachingDataLimit;
    }
    if ((cost & (NLM_CONNECTION_COST_FIXED | NLM_CONNECTION_COST_VARIABLE)) != 0) {
        return ConnectionCost::Metered;
    }
    if ((cost & NLM_CONNECTION_COST_UNRESTRICTED) != 0) {
        return ConnectionCost::Unrestricted;
    }
    return ConnectionCost::Unknown;
}

}  // namespace

ConnectionCost QueryConnectionCost() {
    if (const auto forTests = ConnectionCostForTests()) {
        return *forTests;
    }
    INetworkCostManager* raw = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_NetworkListManager, nullptr, CLSCTX_ALL,
                                  IID_INetworkCostManager, reinterpret_cast<void**>(&raw))) ||
        raw == nullptr) {
        return ConnectionCost::Unknown;
    }
    // Owns the reference from here on, so both returns below release it.
    const std::unique_ptr<INetworkCostManager, ReleaseInterface> manager(raw);
    DWORD cost = NLM_CONNECTION_COST_UNKNOWN;
    // No destination: the cost of the machine's connection as a whole.
    if (FAILED(manager->GetCost(&cost, nullptr))) {
        return ConnectionCost::Unknown;
    }
    return FromFlags(cost);
}

}  // namespace platform
