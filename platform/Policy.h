#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace platform {

// Where an administrator sets a policy: for the whole machine, or for the
// user (Group Policy's computer and user configuration).
enum class PolicyScope { Machine, User };

// One value found under a policy key, as it was stored.
struct PolicyValue {
    enum class Type { Number, Text, Other };
    Type type = Type::Other;
    std::uint32_t number = 0;  // a DWORD
    std::string text;          // a string, UTF-8
};

// The values under keyPath (such as "Software\Policies\Vendor\Product") for
// the scope, by name; empty when there is no such key. On Windows the
// registry (HKLM or HKCU, the 64-bit view); elsewhere there are no policies.
std::map<std::string, PolicyValue> ReadPolicyValues(PolicyScope scope, const std::string& keyPath);

}  // namespace platform
