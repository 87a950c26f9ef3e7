#include "wire/SignedAnswer.h"

#include <gtest/gtest.h>

#include "support/OpenSslReference.h"
#include "support/TestFiles.h"
#include "wire/SigningKey.h"

namespace {

using testing_support::ScopedDirectory;
using testing_support::WriteTextFile;

const std::string kOnlineSeed(32, '\x03');

class SignedAnswerTest : public testing::Test {
protected:
    void SetUp() override {
        WriteTextFile(folder_ / "online.pem", openssl_reference::Ed25519PrivateKeyPem(kOnlineSeed));
        std::string problem;
        auto key = SigningKey::Load(folder_ / "online.pem", problem);
        ASSERT_TRUE(key) << problem;
        key_.emplace(std::move(*key));
    }

    static AnswerStatement Sample() {
        return {std::string(64, '5'), "appkey=a&client_id=e&timestamp=1&version=1.0.0&sign=x",
                "{\"code\":0,\"ts\":1}",
                "https://u.example/update/release_2.0.1_7.manifest " + std::string(64, 'e')};
    }

    ScopedDirectory folder_{"signed-answer"};
    std::optional<SigningKey> key_;
    const std::string online_ = openssl_reference::Ed25519PublicKey(kOnlineSeed);
};

TEST_F(SignedAnswerTest, TheKeyFromItsFileSignsAsTheReferenceDoes) {
    EXPECT_EQ(key_->PublicKey(), online_);
    EXPECT_EQ(key_->Sign("text"), openssl_reference::Ed25519Sign(kOnlineSeed, "text"));
    std::string problem;
    WriteTextFile(folder_ / "not-a-key.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
    EXPECT_FALSE(SigningKey::Load(folder_ / "not-a-key.pem", problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_FALSE(SigningKey::Load(folder_ / "missing.pem", problem));
}

TEST_F(SignedAnswerTest, ASignatureHoldsForItsOwnQueryAndAnswerOnly) {
    const AnswerStatement statement = Sample();
    const std::string signature = SignAnswer(statement, *key_);
    EXPECT_TRUE(VerifyAnswer(statement, signature, online_));

    const struct {
        const char* what;
        void (*change)(AnswerStatement&);
    } changes[] = {
        {"another nonce", [](AnswerStatement& s) { s.nonce[0] = '6'; }},
        {"another query", [](AnswerStatement& s) { s.request += "&x=1"; }},
        {"another answer", [](AnswerStatement& s) { s.answer = "{\"code\":0,\"ts\":2}"; }},
        {"another manifest", [](AnswerStatement& s) { s.manifest.back() = 'f'; }},
        {"no manifest", [](AnswerStatement& s) { s.manifest.clear(); }},
        {"a nonce out of form", [](AnswerStatement& s) { s.nonce = "short"; }},
    };
    for (const auto& change : changes) {
        AnswerStatement changed = statement;
        change.change(changed);
        EXPECT_FALSE(VerifyAnswer(changed, signature, online_)) << change.what;
        // And signed anew, it holds again unless the nonce is out of form.
        EXPECT_EQ(VerifyAnswer(changed, SignAnswer(changed, *key_), online_),
                  changed.nonce.size() == 64)
            << change.what;
    }
    EXPECT_FALSE(VerifyAnswer(statement, signature.substr(2), online_));
    EXPECT_FALSE(VerifyAnswer(statement, signature,
                              openssl_reference::Ed25519PublicKey(std::string(32, '\x04'))));
}

TEST_F(SignedAnswerTest, NoncesAreFreshAndOfForm) {
    const std::string first = NewNonce(), second = NewNonce();
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(first, second);
}

TEST(ManifestReferenceTest, ReadsWhereItLiesAndItsDigest) {
    const std::string sha(64, 'a');
    const std::string url = "https://updates.example:8443/update/release_2.0.1_7.manifest";
    const auto read = ParseManifestReference(url + " " + sha);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->url, url);
    EXPECT_EQ(read->name, "release_2.0.1_7.manifest");
    EXPECT_EQ(read->sha256, sha);
    for (const std::string& value :
         {url, url + "  " + sha, "http://updates.example/r.manifest " + sha,
          "https://updates.example/ " + sha, "https://u.example/r.manifest?x=1 " + sha,
          url + " " + std::string(64, 'A'), url + " " + sha + " y", " " + sha,
          "release.manifest " + sha, std::string()}) {
        EXPECT_FALSE(ParseManifestReference(value)) << value;
    }
}

}  // namespace
