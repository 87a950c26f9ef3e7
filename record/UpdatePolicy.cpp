#include "record/UpdatePolicy.h"

#include "platform/AsciiCase.h"

#include <algorithm>
#include <functional>
#include <iterator>

namespace {

using platform::PolicyValue;
using Values = std::map<std::string, PolicyValue>;

std::vector<std::string> Components(const std::string& version) {
    std::vector<std::string> components;
    std::string::size_type start = 0;
    for (;;) {
        const auto dot = version.find('.', start);
        components.push_back(version.substr(start, dot - start));
        if (dot == std::string::npos) {
            return components;
        }
        start = dot + 1;
    }
}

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

bool ReadText(const PolicyValue& value, std::string& setting) {
    if (value.type != PolicyValue::Type::Text) {
        return false;
    }
    setting = value.text;
    return true;
}

bool ReadBucket(const PolicyValue& value, std::optional<int>& setting) {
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
    const auto found = kModes.find(platform::ToLowerAscii(value.text));
    if (found == kModes.end()) {
        return false;
    }
    mode = found->second;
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
    if (policy.proxyMode == ProxyMode::Fixed && policy.proxyServer.empty()) {
        notes.push_back("policy: ProxyMode fixed ignored: no ProxyServer is set");
        policy.proxyMode = ProxyMode::UserSettings;
    }

    static const char* const kKnown[] = {
        "UpdateDefault", "TargetVersionPrefix", "AllowDeltas",     "RollbackToTargetVersion",
        "ProxyMode",     "ProxyServer",         "ProxyBypassList", "RolloutBucket"};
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
    return text;
}

bool VersionInsidePrefix(const std::string& version, const std::string& prefix) {
    if (prefix.empty()) {
        return true;
    }
    std::vector<std::string> wanted = Components(prefix);
    // "2.0." names the components 2 and 0; the empty one after its dot asks
    // for nothing.
    if (wanted.back().empty()) {
        wanted.pop_back();
    }
    const std::vector<std::string> components = Components(version);
    if (wanted.size() > components.size()) {
        return false;
    }
    return std::equal(wanted.begin(), wanted.end(), components.begin());
}

namespace {

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numbers of any length, without converting them.
int CompareNumbers(std::string a, std::string b) {
    a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
    b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a.compare(b);
}

}  // namespace

int CompareVersions(const std::string& a, const std::string& b) {
    const std::vector<std::string> left = Components(a);
    const std::vector<std::string> right = Components(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A missing component counts as 0: 2.0 is 2.0.0.
        const std::string x = i < left.size() ? left[i] : "0";
        const std::string y = i < right.size() ? right[i] : "0";
        const int order = AllDigits(x) && AllDigits(y) ? CompareNumbers(x, y) : x.compare(y);
        if (order != 0) {
            return order < 0 ? -1 : 1;
        }
    }
    return 0;
}
