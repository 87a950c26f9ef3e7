#include "record/UpdatePolicy.h"

#include "platform/AsciiCase.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace {

using platform::PolicyValue;
using Values = std::map<std::string, PolicyValue>;

const char* ScopeName(bool machine) {
    return machine ? "machine" : "user";
}

// Windows matches value names without regard to case, and so do we.
Values::const_iterator FindValue(const Values& values, const std::string& name) {
    return std::find_if(values.begin(), values.end(), [&](const auto& entry) {
        return platform::EqualsIgnoringAsciiCase(entry.first, name);
    });
}

// Reads one policy value from the machine's values, then the user's: the
// first that read accepts is taken; each refused one is noted.
void ReadSetting(const Values& machine, const Values& user, const std::string& name,
                 const std::function<bool(const PolicyValue&)>& read, const std::string& expected,
                 std::vector<std::string>& notes) {
    // The order sets the precedence. A machine value of 1000 for RolloutBucket is refused and
    // noted, and a user value of 250 is then taken; had the machine value been 999, the user's
    // would not be looked at.
    for (const bool isMachine : {true, false}) {
        const Values& values = isMachine ? machine : user;
        const auto found = FindValue(values, name);
        if (found == values.end()) {
            continue;
        }
        if (read(found->second)) {
            return;
        }
        notes.push_back("policy: " + name + " (" + ScopeName(isMachine) + ") ignored: " + expected);
    }
}

bool ReadSwitch(const PolicyValue& value, bool& setting) {
    if (value.type != PolicyValue::Type::Number || value.number > 1) {
        return false;
    }
    setting = value.number == 1;
    return true;
}

// An empty string is accepted too, so an empty machine value still keeps the user's value from
// being used.
bool ReadText(const PolicyValue& value, std::string& setting) {
    if (value.type != PolicyValue::Type::Text) {
        return false;
    }
    setting = value.text;
    return true;
}

bool ReadBucket(const PolicyValue& value, std::optional<int>& setting) {
    // Places start at 0, so 999 is the last one accepted and 1000 is refused.
    if (value.type != PolicyValue::Type::Number ||
        value.number >= static_cast<std::uint32_t>(kRolloutBuckets)) {
        return false;
    }
    setting = static_cast<int>(value.number);
    return true;
}

bool ReadProxyMode(const PolicyValue& value, ProxyMode& mode) {
    if (value.type != PolicyValue::Type::Text) {
        return false;
    }
    static const std::map<std::string, ProxyMode> kModes = {
        {"direct", ProxyMode::Direct}, {"system", ProxyMode::System}, {"fixed", ProxyMode::Fixed}};
    // The keys are lower case, so lowering the text lets "Direct" match. The user's own settings
    // have no key here; they apply when no mode is accepted.
    const auto found = kModes.find(platform::ToLowerAscii(value.text));
    if (found == kModes.end()) {
        return false;
    }
    mode = found->second;
    return true;
}

// A mebibyte count up to a tebibyte.
constexpr std::uint32_t kMaxLimitMiB = 1u << 20;

bool ReadMiB(const PolicyValue& value, std::optional<std::uint32_t>& setting) {
    if (value.type != PolicyValue::Type::Number || value.number > kMaxLimitMiB) {
        return false;
    }
    setting = value.number;
    return true;
}

const char* ProxyModeName(ProxyMode mode) {
    switch (mode) {
        case ProxyMode::Direct:
            return "direct";
        case ProxyMode::System:
            return "the system's settings";
        case ProxyMode::Fixed:
            return "fixed";
        case ProxyMode::UserSettings:
            break;
    }
    return "the user's settings";
}

}  // namespace

UpdatePolicy InterpretPolicy(const Values& machine, const Values& user,
                             std::vector<std::string>& notes) {
    UpdatePolicy policy;
    const auto read = [&](const std::string& name, const std::string& expected, auto reader) {
        ReadSetting(machine, user, name, reader, expected, notes);
    };
    read("UpdateDefault", "a DWORD, 0 or 1, was expected",
         [&](const PolicyValue& v) { return ReadSwitch(v, policy.updatesEnabled); });
    read("TargetVersionPrefix", "a string was expected",
         [&](const PolicyValue& v) { return ReadText(v, policy.targetVersionPrefix); });
    read("AllowDeltas", "a DWORD, 0 or 1, was expected",
         [&](const PolicyValue& v) { return ReadSwitch(v, policy.allowDeltas); });
    read("RollbackToTargetVersion", "a DWORD, 0 or 1, was expected",
         [&](const PolicyValue& v) { return ReadSwitch(v, policy.rollbackToTargetVersion); });
    read("ProxyMode", "\"direct\", \"system\" or \"fixed\" was expected",
         [&](const PolicyValue& v) { return ReadProxyMode(v, policy.proxyMode); });
    read("ProxyServer", "a string was expected",
         [&](const PolicyValue& v) { return ReadText(v, policy.proxyServer); });
    read("ProxyBypassList", "a string was expected",
         [&](const PolicyValue& v) { return ReadText(v, policy.proxyBypassList); });
    read("RolloutBucket", "a DWORD from 0 to 999 was expected",
         [&](const PolicyValue& v) { return ReadBucket(v, policy.rolloutBucket); });
    read("BackgroundFetchOnMetered", "a DWORD, 0 or 1, was expected",
         [&](const PolicyValue& v) { return ReadSwitch(v, policy.backgroundFetchOnMetered); });
    read("MeteredForegroundLimitMB", "a DWORD from 0 to 1048576 was expected",
         [&](const PolicyValue& v) { return ReadMiB(v, policy.meteredForegroundLimitMiB); });
    if (policy.proxyMode == ProxyMode::Fixed && policy.proxyServer.empty()) {
        notes.push_back("policy: ProxyMode fixed ignored: no ProxyServer is set");
        policy.proxyMode = ProxyMode::UserSettings;
    }

    static const char* const kKnown[] = {
        "UpdateDefault",           "TargetVersionPrefix", "AllowDeltas",
        "RollbackToTargetVersion", "ProxyMode",           "ProxyServer",
        "ProxyBypassList",         "RolloutBucket",       "BackgroundFetchOnMetered",
        "MeteredForegroundLimitMB"};
    for (const bool isMachine : {true, false}) {
        for (const auto& entry : isMachine ? machine : user) {
            const std::string& name = entry.first;
            if (std::none_of(std::begin(kKnown), std::end(kKnown), [&name](const char* known) {
                    return platform::EqualsIgnoringAsciiCase(name, known);
                })) {
                notes.push_back("policy: " + name + " (" + ScopeName(isMachine) +
                                ") ignored: not a value the updater knows");
            }
        }
    }
    return policy;
}

std::string UpdatePolicy::Describe() const {
    std::string text = "policy: updates ";
    text += updatesEnabled ? "on" : "off";
    text += targetVersionPrefix.empty() ? ", no version pin"
                                        : ", versions inside " + targetVersionPrefix;
    text += allowDeltas ? ", deltas allowed" : ", deltas not allowed";
    if (rollbackToTargetVersion) {
        text += ", rollback to the pin allowed";
    }
    text += ", proxy: ";
    text += ProxyModeName(proxyMode);
    if (proxyMode == ProxyMode::Fixed) {
        text += " " + proxyServer;
        if (!proxyBypassList.empty()) {
            text += ", bypassed for " + proxyBypassList;
        }
    }
    if (rolloutBucket) {
        text += ", rollout bucket " + std::to_string(*rolloutBucket);
    }
    if (backgroundFetchOnMetered) {
        text += ", background fetches on metered connections allowed";
    }
    if (meteredForegroundLimitMiB) {
        text += ", on a metered connection only releases below " +
                std::to_string(*meteredForegroundLimitMiB) + " MiB are fetched at once";
    }
    return text;
}
