// The service's part in signed releases: the manifests it serves are the
// vendor's and say what its catalogue says, and its answers are signed over
// the query that asked.
#include <gtest/gtest.h>

#include <string>

#include "encoding/Digest.h"
#include "encoding/Hex.h"
#include "server/answers/AnswerSigner.h"
#include "server/answers/UpdateService.h"
#include "server/catalogue/CatalogueFiles.h"
#include "support/OpenSslReference.h"
#include "support/TestFiles.h"
#include "wire/Delegation.h"
#include "wire/Product.h"
#include "wire/ReleaseManifest.h"
#include "wire/SignedAnswer.h"
#include "wire/SignedForm.h"
#include "wire/SignedText.h"

namespace {

using testing_support::ScopedDirectory;
using testing_support::WriteTextFile;

constexpr std::int64_t kNow = 1765929600;  // 2025-12-17
// Ed25519 seeds of 32 equal bytes, so keys and signatures are the same in every run. The vendor's
// signs packages, manifests and delegations, the online one signs answers, and the third stands
// for a key that neither of them is.
const std::string kVendorSeed(32, '\x01');
const std::string kOnlineSeed(32, '\x03');
const std::string kOtherSeed(32, '\x05');

// Signs body alone; Close then joins body and signature into one text. Manifests and delegations
// are both made this way, and the seed decides whose they are.
std::string SignedText(const std::string& body, const std::string& seed) {
    return signed_text::Close(body, openssl_reference::Ed25519Sign(seed, body));
}

// Takes the bytes as they are, so for a manifest it must be given the whole signed text.
std::string Sha256Of(const std::string& bytes) {
    return Sha256Hex(bytes.data(), bytes.size());
}

// An update query as the updater signs it.
std::string SignedQuery(const std::string& version) {
    return BuildSignedForm("key", kNow, version, "secret");
}

// A folder with one release, 2.0.0, of two signed packages, and the catalogue that lists it.
class SignedReleaseServiceTest : public testing::Test {
protected:
    // Leaves the manifest out, although the catalogue names one: a test calls WriteManifest before
    // it loads the catalogue.
    void SetUp() override {
        for (const auto& [name, bytes] : packages_) {
            WriteTextFile(folder_ / name, bytes);
            WriteTextFile(folder_ / (name + ".sig"),
                          openssl_reference::Ed25519Sign(kVendorSeed, bytes));
        }
        WriteTextFile(folder_ / "catalogue.json", R"({"releases": [{"version": "2.0.0",
            "packages": {"1.0.0": ["client_1.zip", "data_2.zip"]}, "default": ["client_1.zip"],
            "manifest": "release_2.0.0.manifest"}]})");
        files_ = {folder_ / "catalogue.json", folder_.path(),
                  openssl_reference::Ed25519PublicKey(kVendorSeed)};
    }

    // Says the same as the catalogue written in SetUp: its version and its offers, with sizes and
    // digests taken from packages_. A test can then change one field and know that this field
    // alone caused the refusal. A change to the catalogue's text has to be made here too.
    ReleaseManifest Manifest() const {
        ReleaseManifest manifest;
        manifest.edition = product::kEdition;
        manifest.version = "2.0.0";
        manifest.sequence = 3;
        manifest.expires = kNow + 86400;
        for (const auto& [name, bytes] : packages_) {
            manifest.files.push_back({name, bytes.size(), Sha256Of(bytes), ""});
        }
        manifest.offers = {{"1.0.0", {"client_1.zip", "data_2.zip"}},
                           {"default", {"client_1.zip"}}};
        return manifest;
    }

    // Replaces the manifest of an earlier call and returns the file's exact text, signature
    // included, for a test to take the digest of.
    std::string WriteManifest(const ReleaseManifest& manifest, const std::string& seed) {
        const std::string text = SignedText(SerializeReleaseManifest(manifest), seed);
        WriteTextFile(folder_ / "release_2.0.0.manifest", text);
        return text;
    }

    ScopedDirectory folder_{"signed-release-service"};
    // The order counts: Manifest() lists files in it, and tests change files[0] (client_1.zip) and
    // files[1] (data_2.zip) by index.
    const std::vector<std::pair<std::string, std::string>> packages_ = {
        {"client_1.zip", "client bytes"}, {"data_2.zip", "data bytes"}};
    update_service::CatalogueFiles files_;
};

TEST_F(SignedReleaseServiceTest, AnAnswerNamesItsReleasesManifestByDigest) {
    const std::string text = WriteManifest(Manifest(), kVendorSeed);
    std::string problem;
    auto catalogue = update_service::LoadCatalogue(files_, problem);
    ASSERT_TRUE(catalogue) << problem;
    // The digest covers the file as served, signature and all, not just the manifest's body.
    EXPECT_EQ(catalogue->manifestDigests.at("release_2.0.0.manifest"), Sha256Of(text));

    // The catalogue is moved into the service, so what is checked on it directly has to come
    // before this line.
    const update_service::UpdateService service(std::move(*catalogue), {{"key", "secret"}}, 300,
                                                "https://host");
    // The manifest's address, one space, then the digest in hex.
    const std::string named = "https://host/update/release_2.0.0.manifest " + Sha256Of(text);
    // An offer, and nothing to fetch for the release itself: the updater
    // learns of the newest manifest either way.
    EXPECT_EQ(service.Update(SignedQuery("1.0.0"), kNow, {}).manifest, named);
    EXPECT_EQ(service.Update(SignedQuery("2.0.0"), kNow, {}).manifest, named);
    // 3.0.0 is newer than the only release, so no release applies and no manifest is named.
    EXPECT_EQ(service.Update(SignedQuery("3.0.0"), kNow, {}).manifest, "") << "none reaches it";
}

TEST_F(SignedReleaseServiceTest, AManifestThatIsNotTheCataloguesReleaseIsRefused) {
    const struct {
        const char* what;
        // A plain function pointer is enough, as the lambdas capture nothing. The word in seed is
        // turned into a key in the loop below.
        void (*change)(ReleaseManifest&);
        const char* seed;
    } cases[] = {
        {"signed by another key", [](ReleaseManifest&) {}, "other"},
        {"another version", [](ReleaseManifest& m) { m.version = "2.0.1"; }, "vendor"},
        {"another edition", [](ReleaseManifest& m) { m.edition = "OtherEdition"; }, "vendor"},
        {"another offer", [](ReleaseManifest& m) { m.offers.erase("default"); }, "vendor"},
        {"other bytes", [](ReleaseManifest& m) { m.files[1].sha256 = std::string(64, '0'); },
         "vendor"},
        {"another size", [](ReleaseManifest& m) { m.files[0].size += 1; }, "vendor"},
    };
    // Every case starts from a fresh manifest and overwrites the file, so changes do not add up
    // from case to case.
    for (const auto& c : cases) {
        ReleaseManifest manifest = Manifest();
        c.change(manifest);
        WriteManifest(manifest, std::string(c.seed) == "vendor" ? kVendorSeed : kOtherSeed);
        std::string problem;
        EXPECT_FALSE(update_service::LoadCatalogue(files_, problem)) << c.what;
        // The reason has to name the manifest; a refusal over a package or the catalogue itself
        // would not pass.
        EXPECT_NE(problem.find("release_2.0.0.manifest"), std::string::npos)
            << c.what << ": " << problem;
    }
    // Puts a good manifest back first. The last case left one with a wrong size, which would be
    // refused with or without a key and so prove nothing about the missing key.
    WriteManifest(Manifest(), kVendorSeed);
    update_service::CatalogueFiles unkeyed = files_;
    unkeyed.packagePublicKey.clear();
    std::string problem;
    EXPECT_FALSE(update_service::LoadCatalogue(unkeyed, problem)) << "no key to check it with";
}

class AnswerSignerTest : public testing::Test {
protected:
    // The online key is the same in each call; what varies is the delegation and who signed it. It
    // is checked against the vendor's public key as of kNow, and nullopt comes back with the
    // reason in problem.
    std::optional<update_service::AnswerSigner> Make(const Delegation& delegation,
                                                     const std::string& signingSeed,
                                                     std::string& problem) {
        WriteTextFile(folder_ / "online.pem", openssl_reference::Ed25519PrivateKeyPem(kOnlineSeed));
        auto key = SigningKey::Load(folder_ / "online.pem", problem);
        EXPECT_TRUE(key) << problem;
        return update_service::AnswerSigner::Make(
            std::move(*key), SignedText(SerializeDelegation(delegation), signingSeed),
            openssl_reference::Ed25519PublicKey(kVendorSeed), kNow, problem);
    }

    // A delegation that passes: this edition, the key that Make loads, and an hour left at kNow.
    // Tests spoil one field of it at a time.
    Delegation Lent() const { return {product::kEdition, online_, kNow + 3600}; }

    ScopedDirectory folder_{"answer-signer"};
    const std::string online_ = openssl_reference::Ed25519PublicKey(kOnlineSeed);
};

TEST_F(AnswerSignerTest, SignsEachAnswerOverTheQueryThatAskedIt) {
    std::string problem;
    const auto signer = Make(Lent(), kVendorSeed, problem);
    ASSERT_TRUE(signer) << problem;
    // 64 hex digits, a form the signer accepts; "not a nonce" below is turned away.
    const std::string nonce(64, '7');
    const std::string manifest = "https://host/update/r.manifest " + std::string(64, 'e');
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : signer->Headers(nonce, "query", "answer", manifest)) {
        headers[name] = value;
    }
    EXPECT_EQ(headers.at(kManifestHeader), manifest);
    // Verified with the same four parts that were signed and with the online key, not the
    // vendor's.
    EXPECT_TRUE(VerifyAnswer({nonce, "query", "answer", manifest},
                             headers.at(kAnswerSignatureHeader), online_));
    std::string delegation;
    // The delegation travels as hex and is opened with the vendor's key. That closes the chain:
    // the vendor vouches for the online key, and the online key for the answer.
    ASSERT_TRUE(HexDecode(headers.at(kDelegationHeader), delegation));
    EXPECT_TRUE(
        OpenDelegation(delegation, {openssl_reference::Ed25519PublicKey(kVendorSeed)}, problem));
    // A query without a nonce, from an updater that checks nothing, gets none.
    EXPECT_TRUE(signer->Headers("", "query", "answer", manifest).empty());
    EXPECT_TRUE(signer->Headers("not a nonce", "query", "answer", manifest).empty());
    // Without a manifest its header is left out rather than sent empty, and two headers remain.
    EXPECT_EQ(signer->Headers(nonce, "query", "answer", "").size(), 2u);
}

TEST_F(AnswerSignerTest, StartsOnlyWithADelegationInForce) {
    Delegation expired = Lent();
    // The end is exclusive: a delegation that expires at kNow is already expired at kNow.
    expired.expires = kNow;
    Delegation otherKey = Lent();
    otherKey.onlineKey = openssl_reference::Ed25519PublicKey(kOtherSeed);
    Delegation otherEdition = Lent();
    otherEdition.edition = "OtherEdition";
    std::string problem;
    EXPECT_FALSE(Make(expired, kVendorSeed, problem)) << "expired";
    EXPECT_NE(problem.find("expired"), std::string::npos) << problem;
    EXPECT_FALSE(Make(otherKey, kVendorSeed, problem)) << "for another key";
    EXPECT_FALSE(Make(otherEdition, kVendorSeed, problem)) << "for another edition";
    // The signature itself is sound here, but it is not the vendor's: the online key cannot lend
    // itself its role.
    EXPECT_FALSE(Make(Lent(), kOnlineSeed, problem)) << "lent by the online key itself";
}

}  // namespace
