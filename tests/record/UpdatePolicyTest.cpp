#include "record/UpdatePolicy.h"

#include <gtest/gtest.h>

namespace {

using platform::PolicyValue;
using Values = std::map<std::string, PolicyValue>;

// The members are filled by position: type, number, text. The text stays empty because the type is
// Number.
PolicyValue Number(std::uint32_t number) {
    return {PolicyValue::Type::Number, number, {}};
}

PolicyValue Text(const std::string& text) {
    return {PolicyValue::Type::Text, 0, text};
}

// Stands for a value that is neither a number nor a string; the table uses it to show that such a
// value is noted and skipped.
PolicyValue Binary() {
    return {PolicyValue::Type::Other, 0, {}};
}

TEST(UpdatePolicyTest, NothingSetLeavesTheDefaults) {
    std::vector<std::string> notes;
    // Two empty maps. The fields are checked one by one here, so a wrong default can be told from
    // a wrong wording in Describe().
    const UpdatePolicy policy = InterpretPolicy({}, {}, notes);
    EXPECT_TRUE(policy.updatesEnabled);
    EXPECT_EQ(policy.targetVersionPrefix, "");
    EXPECT_TRUE(policy.allowDeltas);
    EXPECT_EQ(policy.proxyMode, ProxyMode::UserSettings);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(policy.Describe(),
              "policy: updates on, no version pin, deltas allowed, proxy: the user's settings");
}

// What each set of values gives, and the notes about what was ignored.
TEST(UpdatePolicyTest, ValuesAreReadMachineFirstAndBadOnesIgnored) {
    const struct {
        const char* story;
        Values machine;
        Values user;
        std::string described;
        std::vector<std::string> notes;
    } cases[] = {
        {"updates off for the machine",
         {{"UpdateDefault", Number(0)}},
         {},
         "policy: updates off, no version pin, deltas allowed, proxy: the user's settings",
         {}},
        {"the machine's value wins over the user's",
         {{"UpdateDefault", Number(1)}, {"TargetVersionPrefix", Text("2.0.")}},
         {{"UpdateDefault", Number(0)}, {"TargetVersionPrefix", Text("3.")}},
         "policy: updates on, versions inside 2.0., deltas allowed, proxy: the user's settings",
         {}},
        {"the user's value where the machine sets none",
         {},
         {{"AllowDeltas", Number(0)}, {"ProxyMode", Text("direct")}},
         "policy: updates on, no version pin, deltas not allowed, proxy: direct",
         {}},
        {"a wrong type is ignored, and the user's value applies",
         {{"UpdateDefault", Text("0")}},
         {{"UpdateDefault", Number(0)}},
         "policy: updates off, no version pin, deltas allowed, proxy: the user's settings",
         {"policy: UpdateDefault (machine) ignored: a DWORD, 0 or 1, was expected"}},
        {"a number out of range, binary data, an unknown mode",
         {{"UpdateDefault", Number(2)}, {"TargetVersionPrefix", Binary()}},
         {{"ProxyMode", Text("pac")}},
         "policy: updates on, no version pin, deltas allowed, proxy: the user's settings",
         {"policy: UpdateDefault (machine) ignored: a DWORD, 0 or 1, was expected",
          "policy: TargetVersionPrefix (machine) ignored: a string was expected",
          "policy: ProxyMode (user) ignored: \"direct\", \"system\" or \"fixed\" was expected"}},
        {"unknown names are noted; names and modes match without regard to case",
         {{"Telemetry", Number(1)}, {"PROXYMODE", Text("Direct")}},
         {{"updatedefault", Number(0)}},
         "policy: updates off, no version pin, deltas allowed, proxy: direct",
         {"policy: Telemetry (machine) ignored: not a value the updater knows"}},
        {"a fixed proxy with its bypass list",
         {{"ProxyMode", Text("fixed")}, {"ProxyServer", Text("proxy.corp:3128")}},
         {{"ProxyBypassList", Text("*.corp;<local>")}},
         "policy: updates on, no version pin, deltas allowed, proxy: fixed proxy.corp:3128, "
         "bypassed for *.corp;<local>",
         {}},
        {"a fixed proxy without a server falls back to the user's settings",
         {{"ProxyMode", Text("fixed")}},
         {},
         "policy: updates on, no version pin, deltas allowed, proxy: the user's settings",
         {"policy: ProxyMode fixed ignored: no ProxyServer is set"}},
        {"the system's settings",
         {{"ProxyMode", Text("system")}},
         {},
         "policy: updates on, no version pin, deltas allowed, proxy: the system's settings",
         {}},
        {"a rollout bucket; one out of range is ignored for the user's",
         {{"RolloutBucket", Number(1000)}},
         {{"RolloutBucket", Number(999)}},
         "policy: updates on, no version pin, deltas allowed, proxy: the user's settings, "
         "rollout bucket 999",
         {"policy: RolloutBucket (machine) ignored: a DWORD from 0 to 999 was expected"}},
        {"a rollout bucket as text is ignored",
         {{"RolloutBucket", Text("5")}},
         {},
         "policy: updates on, no version pin, deltas allowed, proxy: the user's settings",
         {"policy: RolloutBucket (machine) ignored: a DWORD from 0 to 999 was expected"}},
        {"background fetches on metered connections, and a limit for the foreground",
         {{"BackgroundFetchOnMetered", Number(1)}},
         {{"MeteredForegroundLimitMB", Number(50)}},
         "policy: updates on, no version pin, deltas allowed, proxy: the user's settings, "
         "background fetches on metered connections allowed, on a metered connection only "
         "releases below 50 MiB are fetched at once",
         {}},
        {"a limit of 0 holds every release; one past a tebibyte is ignored",
         {{"MeteredForegroundLimitMB", Number((1u << 20) + 1)},
          {"BackgroundFetchOnMetered", Number(2)}},
         {{"MeteredForegroundLimitMB", Number(0)}},
         "policy: updates on, no version pin, deltas allowed, proxy: the user's settings, on a "
         "metered connection only releases below 0 MiB are fetched at once",
         {"policy: BackgroundFetchOnMetered (machine) ignored: a DWORD, 0 or 1, was expected",
          "policy: MeteredForegroundLimitMB (machine) ignored: a DWORD from 0 to 1048576 was "
          "expected"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> notes;
        const UpdatePolicy policy = InterpretPolicy(c.machine, c.user, notes);
        EXPECT_EQ(policy.Describe(), c.described) << c.story;
        EXPECT_EQ(notes, c.notes) << c.story;
    }
}

}  // namespace
