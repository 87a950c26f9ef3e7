/*
 * Fills a registry policy key with values of several types and checks what ReadPolicyValues hands
 * back: entries looked up by value name, each with a type and the number or text that goes with
 * it. The user's and the machine's keys are read separately. The cases that write are built on
 * Windows alone, while the one for an absent key is built everywhere.
 */
#include "platform/Policy.h"

#include <gtest/gtest.h>

#include "support/PolicyKeyScope.h"

namespace {

using platform::PolicyScope;
using platform::PolicyValue;

#ifdef _WIN32

// A key of this test's own, so that nothing else's policy is touched.
const std::string kKeyPath = "Software\\Policies\\AutoupdateTests\\PolicyTest";
// Must name the same key as kKeyPath: the helper writes through the wide path and ReadPolicyValues
// reads through the narrow one.
const std::wstring kWideKeyPath = L"Software\\Policies\\AutoupdateTests\\PolicyTest";

TEST(PolicyTest, ValuesAreReadByNameWithTheirTypes) {
    testing_support::PolicyKeyScope key(HKEY_CURRENT_USER, kWideKeyPath);
    ASSERT_TRUE(key.Opened());
    key.SetNumber(L"UpdateDefault", 0);
    key.SetText(L"TargetVersionPrefix", L"2.0.");
    key.SetText(L"ProxyServer", L"proxy.corp:3128", false);
    key.SetText(L"ProxyBypassList", L"");
    key.SetText(L"Unicode", L"\u66f4\u65b0");  // 更新
    // These last three come back as Other: raw bytes, a 64-bit number, and a REG_DWORD with two
    // bytes where the type needs four.
    key.SetBytes(L"Binary", REG_BINARY, {1, 2, 3, 4});
    key.SetBytes(L"Quad", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
    key.SetBytes(L"ShortNumber", REG_DWORD, {1, 0});

    const auto values = platform::ReadPolicyValues(PolicyScope::User, kKeyPath);
    // All eight values written are counted, so one of an unsupported type is reported as Other and
    // not dropped.
    ASSERT_EQ(values.size(), 8u);
    EXPECT_EQ(values.at("UpdateDefault").type, PolicyValue::Type::Number);
    EXPECT_EQ(values.at("UpdateDefault").number, 0u);
    EXPECT_EQ(values.at("TargetVersionPrefix").type, PolicyValue::Type::Text);
    EXPECT_EQ(values.at("TargetVersionPrefix").text, "2.0.");
    EXPECT_EQ(values.at("ProxyServer").text, "proxy.corp:3128") << "a string without its NUL";
    EXPECT_EQ(values.at("ProxyBypassList").type, PolicyValue::Type::Text);
    EXPECT_EQ(values.at("ProxyBypassList").text, "");
    EXPECT_EQ(values.at("Unicode").text, "\xE6\x9B\xB4\xE6\x96\xB0");
    EXPECT_EQ(values.at("Binary").type, PolicyValue::Type::Other);
    EXPECT_EQ(values.at("Quad").type, PolicyValue::Type::Other);
    EXPECT_EQ(values.at("ShortNumber").type, PolicyValue::Type::Other);
}

TEST(PolicyTest, MachineAndUserAreReadApart) {
    testing_support::PolicyKeyScope machine(HKEY_LOCAL_MACHINE, kWideKeyPath);
    ASSERT_TRUE(machine.Opened());
    machine.SetNumber(L"AllowDeltas", 0);
    // The value exists for the machine only, so a reader that fell back from one scope to the
    // other would return it here.
    EXPECT_TRUE(platform::ReadPolicyValues(PolicyScope::User, kKeyPath).empty());
    const auto values = platform::ReadPolicyValues(PolicyScope::Machine, kKeyPath);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.at("AllowDeltas").number, 0u);
}

#endif

TEST(PolicyTest, NoKeyNoValues) {
    EXPECT_TRUE(platform::ReadPolicyValues(PolicyScope::Machine,
                                           "Software\\Policies\\AutoupdateTests\\None")
                    .empty());
    EXPECT_TRUE(
        platform::ReadPolicyValues(PolicyScope::User, "Software\\Policies\\AutoupdateTests\\None")
            .empty());
}

}  // namespace
