// The organisation's policy values and the version pin: values of any name,
// type and text, and the service's version against the pin they give.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "record/UpdatePolicy.h"
#include "wire/Version.h"

// The input is lines: "m NAME=VALUE" or "u NAME=VALUE" set a machine or a
// user value (a number when VALUE starts with '#', else text); any other
// line is a version the service may name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::map<std::string, platform::PolicyValue> machine;
    std::map<std::string, platform::PolicyValue> user;
    std::vector<std::string> versions;
    const std::string text = fuzzing::Text(data, size);
    std::string::size_type start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const auto equals = line.find('=');
        if (line.size() > 2 && (line[0] == 'm' || line[0] == 'u') && line[1] == ' ' &&
            equals != std::string::npos) {
            platform::PolicyValue value;
            const std::string raw = line.substr(equals + 1);
            if (!raw.empty() && raw[0] == '#') {
                value.type = platform::PolicyValue::Type::Number;
                value.number =
                    static_cast<std::uint32_t>(std::strtoul(raw.c_str() + 1, nullptr, 10));
            } else {
                value.type = platform::PolicyValue::Type::Text;
                value.text = raw;
            }
            (line[0] == 'm' ? machine : user)[line.substr(2, equals - 2)] = value;
        } else {
            versions.push_back(line);
        }
    }
    std::vector<std::string> notes;
    const UpdatePolicy policy = InterpretPolicy(machine, user, notes);
    policy.Describe();
    for (const std::string& version : versions) {
        VersionInsidePrefix(version, policy.targetVersionPrefix);
        VersionInsidePrefix(policy.targetVersionPrefix, version);
    }
    return 0;
}
