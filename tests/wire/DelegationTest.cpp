#include "wire/Delegation.h"

#include <gtest/gtest.h>

#include "support/OpenSslReference.h"
#include "wire/SignedText.h"

namespace {

const std::string kVendorSeed(32, '\x01');
const std::string kOnlineSeed(32, '\x03');

Delegation Sample() {
    return {"KvRendalmoorEditionDeskA64", openssl_reference::Ed25519PublicKey(kOnlineSeed),
            1803859200};
}

TEST(DelegationTest, ReadsWhatItWrites) {
    const std::string body = SerializeDelegation(Sample());
    EXPECT_EQ(body, "autoupdate delegation 1\nedition KvRendalmoorEditionDeskA64\nkey " +
                        openssl_reference::ToHex(Sample().onlineKey) +
                        "\nexpires 2027-03-01T00:00:00Z\n");
    std::string problem;
    const auto parsed = ParseDelegation(body, problem);
    ASSERT_TRUE(parsed) << problem;
    EXPECT_EQ(*parsed, Sample());
}

TEST(DelegationTest, RefusesAnythingButItsFourLines) {
    const std::string body = SerializeDelegation(Sample());
    const std::string key = openssl_reference::ToHex(Sample().onlineKey);
    std::string upper = key;
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    const auto replaced = [&body](const std::string& from, const std::string& to) {
        std::string changed = body;
        return changed.replace(changed.find(from), from.size(), to);
    };
    const std::string cases[] = {
        replaced("autoupdate delegation 1", "autoupdate release 1"),
        replaced("\nkey ", "\nextra 1\nkey "),
        replaced("edition KvRendalmoorEditionDeskA64", "edition a b"),
        replaced(key, key.substr(2)),
        replaced(key, upper),
        replaced("2027-03-01T00:00:00Z", "2027-03-01"),
        body + "more\n",
        body.substr(0, body.size() - 1),
        "",
    };
    for (const std::string& text : cases) {
        std::string problem;
        EXPECT_FALSE(ParseDelegation(text, problem)) << text;
    }
}

TEST(DelegationTest, OpensOnlyWhatTheVendorSigned) {
    const std::string body = SerializeDelegation(Sample());
    const std::string vendor = openssl_reference::Ed25519PublicKey(kVendorSeed);
    std::string problem;
    EXPECT_TRUE(
        OpenDelegation(signed_text::Close(body, openssl_reference::Ed25519Sign(kVendorSeed, body)),
                       {vendor}, problem));
    // The online key cannot lend itself the right.
    EXPECT_FALSE(
        OpenDelegation(signed_text::Close(body, openssl_reference::Ed25519Sign(kOnlineSeed, body)),
                       {vendor}, problem));
}

}  // namespace
