/*
 * Exercises three checks on an update with data built in memory: whether an answer is signed for
 * the query, whether a release may be installed, and whether the offered packages are those the
 * release gives to the installed version. Each check yields nothing when it accepts and a text
 * with the reason when it refuses, and each test is a table whose rows name a fragment of that
 * text. The helpers build valid inputs, which the rows then alter.
 */
#include "serviceclient/ReleaseCheck.h"

#include <gtest/gtest.h>

#include "encoding/Hex.h"
#include "support/OpenSslReference.h"
#include "wire/Delegation.h"
#include "wire/SignedText.h"

namespace {

constexpr char kEdition[] = "KvRendalmoorEditionDeskA64";
// A fixed time passed into the checks, so the expiry cases do not depend on when the tests run.
constexpr std::int64_t kNow = 1800000000;
// Seeds of the two Ed25519 key pairs. The vendor key signs delegations and is the only one the
// check is told to accept; the online key signs answers and counts only through a delegation.
const std::string kVendorSeed(32, 'v');
const std::string kOnlineSeed(32, 'o');

std::string Hex(const std::string& bytes) {
    std::string hex;
    HexEncode(bytes, hex);
    return hex;
}

// The delegation names the online public key whoever signs it. With kOnlineSeed as signer, the
// online key vouches for itself, which must be refused.
std::string SignedDelegation(const std::string& signerSeed, const std::string& edition,
                             std::int64_t expires) {
    const std::string body =
        SerializeDelegation({edition, openssl_reference::Ed25519PublicKey(kOnlineSeed), expires});
    // The signature covers the serialized body exactly, so the body must be final before it is
    // signed.
    return signed_text::Close(body, openssl_reference::Ed25519Sign(signerSeed, body));
}

AnswerStatement Statement() {
    return {std::string(64, 'a'), std::string(64, 'b'), std::string(64, 'c'), "none"};
}

// Signs the statement it is given, which need not be the one the check is later run with. That
// difference is how the replay and wrong answer cases arise.
release_check::AnswerHeaders Headers(const AnswerStatement& signedStatement,
                                     const std::string& delegation) {
    return {Hex(delegation), signedStatement.manifest,
            Hex(openssl_reference::Ed25519Sign(kOnlineSeed, signedStatement.Text()))};
}

// An answer counts only when the vendor's delegation, for this edition and
// not expired, names the key that signed this very query and answer.
TEST(ReleaseCheckTest, AnAnswerCountsOnlyWhenSignedForThisQuery) {
    const std::vector<std::string> keys = {openssl_reference::Ed25519PublicKey(kVendorSeed)};
    // Valid for 60 more seconds. The expired case uses kNow itself, so a delegation no longer
    // counts at the very second it expires.
    const std::string good = SignedDelegation(kVendorSeed, kEdition, kNow + 60);
    AnswerStatement otherNonce = Statement();
    otherNonce.nonce = std::string(64, 'f');
    AnswerStatement otherAnswer = Statement();
    otherAnswer.answer = std::string(64, 'e');
    const struct {
        const char* name;
        release_check::AnswerHeaders headers;
        const char* refusal;  // null: accepted
    } cases[] = {
        {"signed for this query", Headers(Statement(), good), nullptr},
        {"no signature", {Hex(good), "", ""}, "not signed"},
        {"made for another nonce (a replay)", Headers(otherNonce, good), "does not match"},
        {"another answer's signature", Headers(otherAnswer, good), "does not match"},
        {"a delegation the vendor did not sign",
         Headers(Statement(), SignedDelegation(kOnlineSeed, kEdition, kNow + 60)), "refused"},
        {"another edition's delegation",
         Headers(Statement(), SignedDelegation(kVendorSeed, "OtherEdition", kNow + 60)),
         "edition OtherEdition"},
        {"an expired delegation",
         Headers(Statement(), SignedDelegation(kVendorSeed, kEdition, kNow)), "expired"},
        {"a delegation that is not hex", {"zz", "", Headers(Statement(), good).signature}, "hex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands for what the client knows of its own query. Only the manifest is taken from the
        // headers; nonce and answer stay its own, so a signature over other values cannot match.
        auto statement = Statement();
        statement.manifest = c.headers.manifest;
        const auto problem = release_check::CheckAnswer(c.headers, statement, keys, kEdition, kNow);
        if (c.refusal == nullptr) {
            // The streamed text is evaluated only when the expectation fails, which is when there
            // is a problem to dereference.
            EXPECT_FALSE(problem) << *problem;
        } else {
            // Must be an ASSERT, because the next line dereferences the problem. It ends the whole
            // test, so later rows do not run after such a failure.
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.refusal), std::string::npos) << *problem;
        }
    }
}

// Builds a release that is in force for another hour. Version 1.0.0 has a delta list of its own,
// and other versions fall back to the "default" offer of two full packages.
ReleaseManifest Manifest(const std::string& version, std::uint64_t sequence) {
    ReleaseManifest manifest;
    manifest.edition = kEdition;
    manifest.version = version;
    manifest.sequence = sequence;
    manifest.expires = kNow + 3600;
    manifest.files = {{"client_1.zip", 10, std::string(64, '1'), ""},
                      {"data_1.zip", 10, std::string(64, '2'), ""},
                      {"data_2.zip", 5, std::string(64, '3'), "data_1.zip"}};
    manifest.offers = {{"default", {"client_1.zip", "data_1.zip"}}};
    manifest.deltas = {{"1.0.0", {"data_2.zip"}}};
    return manifest;
}

// Describes a machine whose recorded release and floor agree at sequence 5. Against it, sequence 6
// is newer, 5 is the same release again and 4 is refused even with a higher version.
release_check::Installation At(const std::string& version) {
    release_check::Installation installation;
    installation.edition = kEdition;
    installation.version = version;
    installation.recorded = Manifest(version, 5);
    installation.floorSequence = 5;
    installation.floorVersion = version;
    installation.now = kNow;
    return installation;
}

// Rollback, freeze and another edition's release are refused; a step back
// is taken only when the vendor marked it, or the organisation pinned below
// and allows it.
TEST(ReleaseCheckTest, OnlyANewerOrDeliberateReleaseOfThisEditionInstalls) {
    // Sequence and version are judged separately: this release has a newer sequence but a lower
    // version, so it passes only through its rollback mark.
    auto rollback = Manifest("1.9.0", 6);
    rollback.rollback = true;
    auto otherEdition = Manifest("2.1.0", 6);
    otherEdition.edition = "OtherEdition";
    auto expired = Manifest("2.1.0", 6);
    expired.expires = kNow;
    auto pinnedBelow = At("2.0.0");
    // The pin "1." admits 1.9.0 while 2.0.0 is installed, which makes following it a step back.
    // The pin alone does not permit that; rollbackToPin must be set as well.
    pinnedBelow.versionPin = "1.";
    auto pinnedBelowAllowed = pinnedBelow;
    pinnedBelowAllowed.rollbackToPin = true;
    // With no recorded release and a floor sequence of 0, sequence 1 is acceptable. The floor
    // version stays at 1.101, which is above 1.9.0 because 101 is above 9, yet the first
    // installation still takes the lower version.
    auto first = At("1.101");
    first.firstInstallation = true;
    first.recorded.reset();
    first.floorSequence = 0;
    const struct {
        const char* name;
        ReleaseManifest manifest;
        release_check::Installation installation;
        const char* refusal;
    } cases[] = {
        {"newer, higher sequence", Manifest("2.1.0", 6), At("2.0.0"), nullptr},
        {"the same sequence again", Manifest("2.0.0", 5), At("2.0.0"), nullptr},
        {"a lower sequence", Manifest("2.1.0", 4), At("2.0.0"), "older than the release"},
        {"an older version, unmarked", Manifest("1.9.0", 6), At("2.0.0"), "not marked"},
        {"an older version marked a rollback", rollback, At("2.0.0"), nullptr},
        {"another edition", otherEdition, At("2.0.0"), "edition OtherEdition"},
        {"expired", expired, At("2.0.0"), "expired at"},
        {"outside the pin", Manifest("2.1.0", 6),
         [] {
             // Release 2.1.0 is otherwise acceptable here, being newer in both version and
             // sequence, so only the pin "2.0." can refuse it.
             auto pinned = At("2.0.0");
             pinned.versionPin = "2.0.";
             return pinned;
         }(),
         "version pin"},
        {"pinned below, not allowed", Manifest("1.9.0", 6), pinnedBelow, "RollbackToTargetVersion"},
        {"pinned below, allowed", Manifest("1.9.0", 6), pinnedBelowAllowed, nullptr},
        {"a first installation takes any version", Manifest("1.9.0", 1), first, nullptr},
        {"numbers compare as numbers", Manifest("2.10.0", 6), At("2.9.0"), nullptr},
    };
    // In the last row 2.10.0 must count as newer than 2.9.0, though as text "10" sorts before "9".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problem = release_check::CheckRelease(c.manifest, c.installation);
        if (c.refusal == nullptr) {
            EXPECT_FALSE(problem) << *problem;
        } else {
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.refusal), std::string::npos) << *problem;
        }
    }
}

// An answer offers a version's full packages or its deltas, whole; a
// package of another release, a part of the list or a double is refused.
TEST(ReleaseCheckTest, TheOfferIsExactlyWhatTheReleaseGivesTheVersion) {
    // One release serves all rows; only the installed version and the offered names vary. The
    // first row lists the packages in reverse, so order does not matter, and 1.0.0 may be given
    // either its delta or the full packages.
    const ReleaseManifest manifest = Manifest("2.1.0", 6);
    const struct {
        const char* name;
        std::string installed;
        std::vector<std::string> offered;
        const char* refusal;
    } cases[] = {
        {"the full packages", "1.5.0", {"data_1.zip", "client_1.zip"}, nullptr},
        {"the deltas", "1.0.0", {"data_2.zip"}, nullptr},
        {"the full packages to a version with deltas",
         "1.0.0",
         {"client_1.zip", "data_1.zip"},
         nullptr},
        {"a package of another release",
         "1.5.0",
         {"client_1.zip", "data_9.zip"},
         "no package of the release"},
        {"part of the list", "1.5.0", {"client_1.zip"}, "not those the release"},
        {"a delta for another version", "1.5.0", {"data_2.zip"}, "not those the release"},
        {"a package twice", "1.5.0", {"client_1.zip", "data_1.zip", "client_1.zip"}, "twice"},
    };
    // The row with a repeated client_1.zip contains every expected name and no foreign one, so
    // comparing the names as sets would let it pass; repeats need a check of their own.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problem = release_check::CheckOffer(manifest, c.installed, c.offered);
        if (c.refusal == nullptr) {
            EXPECT_FALSE(problem) << *problem;
        } else {
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.refusal), std::string::npos) << *problem;
        }
    }
}

}  // namespace
