#include "platform/Policy.h"

namespace platform {

// No system here keeps policies for the updater.
std::map<std::string, PolicyValue> ReadPolicyValues(PolicyScope, const std::string&) {
    return {};
}

}  // namespace platform
