#include "wire/ReleaseManifest.h"

#include <gtest/gtest.h>

#include "support/OpenSslReference.h"
#include "wire/SignedText.h"

namespace {

const std::string kShaA(64, 'a');
const std::string kShaB(64, 'b');
const std::string kShaC(64, 'c');
const std::string kVendorSeed(32, '\x01');
const std::string kOtherSeed(32, '\x02');

ReleaseManifest Sample() {
    ReleaseManifest manifest;
    manifest.edition = "KvRendalmoorEditionDeskA64";
    manifest.version = "2.0.1";
    manifest.sequence = 7;
    manifest.expires = 1801440000;  // 2027-02-01T00:00:00Z
    manifest.hosts = {"https://cdn-a.example/updates/", "https://cdn-b.example/u/"};
    manifest.files = {{"client_1.zip", 1048576, kShaA, ""},
                      {"data_2.zip", 99, kShaB, ""},
                      {"data_3.zip", 12, kShaC, "data_2.zip"}};
    manifest.offers = {{"1.0.0", {"client_1.zip", "data_2.zip"}}, {"default", {"client_1.zip"}}};
    manifest.deltas = {{"2.0.0", {"data_3.zip"}}};
    return manifest;
}

std::string Signed(const std::string& body, const std::string& seed) {
    return signed_text::Close(body, openssl_reference::Ed25519Sign(seed, body));
}

TEST(ReleaseManifestTest, ReadsWhatItWrites) {
    const std::string body = SerializeReleaseManifest(Sample());
    EXPECT_EQ(body,
              "autoupdate release 1\n"
              "edition KvRendalmoorEditionDeskA64\n"
              "version 2.0.1\n"
              "sequence 7\n"
              "expires 2027-02-01T00:00:00Z\n"
              "host https://cdn-a.example/updates/\n"
              "host https://cdn-b.example/u/\n"
              "package client_1.zip 1048576 " +
                  kShaA +
                  "\n"
                  "package data_2.zip 99 " +
                  kShaB +
                  "\n"
                  "delta data_3.zip 12 " +
                  kShaC +
                  " data_2.zip\n"
                  "offer 1.0.0 client_1.zip data_2.zip\n"
                  "offer default client_1.zip\n"
                  "deltas 2.0.0 data_3.zip\n");
    std::string problem;
    const auto parsed = ParseReleaseManifest(body, problem);
    ASSERT_TRUE(parsed) << problem;
    EXPECT_EQ(*parsed, Sample());

    ReleaseManifest rollback = Sample();
    rollback.rollback = true;
    rollback.hosts.clear();
    const auto again = ParseReleaseManifest(SerializeReleaseManifest(rollback), problem);
    ASSERT_TRUE(again) << problem;
    EXPECT_EQ(*again, rollback);
}

TEST(ReleaseManifestTest, AVersionNotListedGetsTheDefaultOffer) {
    const ReleaseManifest manifest = Sample();
    EXPECT_EQ(manifest.OfferFor("1.0.0"), (std::vector<std::string>{"client_1.zip", "data_2.zip"}));
    EXPECT_EQ(manifest.OfferFor("1.101"), std::vector<std::string>{"client_1.zip"});
    ReleaseManifest noDefault = manifest;
    noDefault.offers.erase("default");
    EXPECT_TRUE(noDefault.OfferFor("1.101").empty());
    EXPECT_EQ(manifest.Find("data_3.zip")->fullPackage, "data_2.zip");
    EXPECT_EQ(manifest.Find("data_9.zip"), nullptr);
}

TEST(ReleaseManifestTest, RefusesEveryLineOutOfForm) {
    const std::string body = SerializeReleaseManifest(Sample());
    const auto replaced = [&body](const std::string& from, const std::string& to) {
        std::string changed = body;
        const auto at = changed.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return changed.replace(at, from.size(), to);
    };
    const struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"another first line", replaced("autoupdate release 1", "autoupdate release 2")},
        {"the fixed order", replaced("edition KvRendalmoorEditionDeskA64\nversion 2.0.1\n",
                                     "version 2.0.1\nedition KvRendalmoorEditionDeskA64\n")},
        {"an edition with a space", replaced("edition KvRendalmoorEditionDeskA64", "edition a b")},
        {"a signed sequence", replaced("sequence 7", "sequence +7")},
        {"a sequence with a leading zero", replaced("sequence 7", "sequence 07")},
        {"a sequence past 64 bits", replaced("sequence 7", "sequence 99999999999999999999")},
        {"an expiry in local time", replaced("2027-02-01T00:00:00Z", "2027-02-01T00:00:00")},
        {"rollback twice",
         replaced("host https://cdn-a", "rollback\nrollback\nhost https://cdn-a")},
        {"a host over http", replaced("https://cdn-a.example/updates/", "http://cdn-a.example/u/")},
        {"a host that is no folder", replaced("https://cdn-a.example/updates/", "https://cdn-a")},
        {"a host with a query", replaced("https://cdn-a.example/updates/", "https://a/?x=/")},
        {"a file name with a path", replaced("package client_1.zip", "package ../client_1.zip")},
        {"a file that is no zip", replaced("package client_1.zip 1048576", "package c_1.exe 1")},
        {"a file listed twice", replaced("package data_2.zip 99", "package client_1.zip 99")},
        {"an uppercase digest", replaced(kShaB, std::string(64, 'B'))},
        {"a short digest", replaced(kShaB, std::string(63, 'b'))},
        {"a size that is no number", replaced("data_2.zip 99", "data_2.zip 9x")},
        {"a delta without its full package", replaced(kShaC + " data_2.zip", kShaC)},
        {"a delta of a file not released", replaced(kShaC + " data_2.zip", kShaC + " data_8.zip")},
        {"a delta of a delta", replaced(kShaC + " data_2.zip", kShaC + " data_3.zip")},
        {"an offer of a file not released",
         replaced("offer default client_1.zip", "offer default client_9.zip")},
        {"a delta chain of a full package",
         replaced("deltas 2.0.0 data_3.zip", "deltas 2.0.0 data_2.zip")},
        {"a version offered twice", replaced("offer default", "offer 1.0.0")},
        {"two spaces", replaced("offer 1.0.0 client_1.zip", "offer 1.0.0  client_1.zip")},
        {"an empty line", replaced("offer default", "\noffer default")},
        {"a line it does not know", replaced("offer default", "mirror x\noffer default")},
        {"a line end of Windows", replaced("sequence 7\n", "sequence 7\r\n")},
        {"nothing after the header", "autoupdate release 1\n"},
    };
    for (const auto& c : cases) {
        std::string problem;
        EXPECT_FALSE(ParseReleaseManifest(c.body, problem)) << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
    }
}

TEST(ReleaseManifestTest, OpensOnlyWhatAVendorKeySigned) {
    const std::string body = SerializeReleaseManifest(Sample());
    const std::string vendor = openssl_reference::Ed25519PublicKey(kVendorSeed);
    const std::string other = openssl_reference::Ed25519PublicKey(kOtherSeed);
    std::string problem;

    EXPECT_TRUE(OpenReleaseManifest(Signed(body, kVendorSeed), {vendor}, problem)) << problem;
    // While a key rotates, the updater trusts both.
    EXPECT_TRUE(OpenReleaseManifest(Signed(body, kVendorSeed), {other, vendor}, problem));
    EXPECT_FALSE(OpenReleaseManifest(Signed(body, kOtherSeed), {vendor}, problem));
    EXPECT_FALSE(OpenReleaseManifest(body, {vendor}, problem)) << "unsigned";
    EXPECT_FALSE(OpenReleaseManifest(Signed(body, kVendorSeed), {}, problem)) << "no key";

    std::string tampered = Signed(body, kVendorSeed);
    tampered.replace(tampered.find("sequence 7"), 10, "sequence 8");
    EXPECT_FALSE(OpenReleaseManifest(tampered, {vendor}, problem));
    EXPECT_FALSE(OpenReleaseManifest(Signed(body, kVendorSeed) + "x\n", {vendor}, problem))
        << "a line after the signature";
    std::string upper = Signed(body, kVendorSeed);
    upper.insert(upper.size() - 1, "0");
    EXPECT_FALSE(OpenReleaseManifest(upper, {vendor}, problem)) << "a longer signature";
}

}  // namespace
