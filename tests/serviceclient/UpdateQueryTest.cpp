/*
 * Tests the update query from the splitting of the sections text up to whole exchanges with a
 * local HTTP server. A query asks the service for its time, posts a signed form, and turns the
 * JSON answer into an UpdateInfo, leaving out packages that the install record already lists. With
 * a package key set, the answer must also carry a signature over the query and a reference to a
 * signed release manifest. The server tests register their routes first, then start the server and
 * point the run at its URL, and afterwards compare both the result and the requests the server
 * saw.
 */
#include "serviceclient/UpdateQuery.h"
#include "wire/UpdateAnswer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

#include "encoding/Digest.h"
#include "encoding/Hex.h"
#include "encoding/TextEncoding.h"
#include "http/HttpSettings.h"
#include "install/EntryName.h"
#include "support/HttpSettingsScope.h"
#include "support/OpenSslReference.h"
#include "support/QueryRun.h"
#include "support/TestFiles.h"
#include "support/TestServer.h"
#include "support/ZipBuilder.h"
#include "wire/Delegation.h"
#include "wire/ReleaseManifest.h"
#include "wire/SignedAnswer.h"
#include "wire/SignedText.h"

namespace {

using testing_support::JoinPath;
using testing_support::TestServer;

// Serves both as the "ts" of the answers and as the time the clock route gives, so the signed
// form's timestamp can be predicted exactly.
constexpr std::int64_t kServerTime = 1765929600;
const std::string kAppKey = "app-4711";
const std::string kSecret = "s3cret";
const std::string kKeyHex = "00112233445566778899aabbccddeeff";

// The data goes in as raw JSON, so a caller passes an object, null or a string with its own
// quotes: Answer("null") gives a null data member, not the text "null".
std::string Answer(const std::string& data) {
    return R"({"code":0,"ts":)" + std::to_string(kServerTime) + R"(,"data":)" + data + "}";
}

TEST(SplitSectionsTest, SplitsAtEverySemicolon) {
    using Pieces = std::vector<std::string>;
    // There is one more piece than there are semicolons, empty pieces included: "a;;b;" has three
    // semicolons and gives four pieces, and the empty text gives one empty piece. Dropping useless
    // pieces is left to the later filter.
    const struct {
        const char* sections;
        Pieces pieces;
    } cases[] = {
        {"a;;b;", {"a", "", "b", ""}},
        {"", {""}},
        {"one", {"one"}},
        {";", {"", ""}},
        {"https://h/u/a_1.zip;https://h/u/b_2.zip", {"https://h/u/a_1.zip", "https://h/u/b_2.zip"}},
        {" a ; b ", {" a ", " b "}},  // no trimming
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitSections(c.sections), c.pieces) << c.sections;
    }
}

// The record in a folder of the test's own.
class UpdateAnswerFilterTest : public testing::Test {
protected:
    std::string RecordPath() const { return JoinPath(run_.installDir, "update.ini"); }

    // Removes the record of the previous call first, so an empty record means that there is no
    // file at all, not an empty one. The sections are pasted into the JSON unescaped and so must
    // hold no quotes or backslashes. The query's parsing step runs here without any server.
    std::vector<std::string> Parse(const std::string& record, const std::string& sections) {
        std::remove(RecordPath().c_str());
        if (!record.empty()) {
            testing_support::WriteTextFile(RecordPath(), record);
        }
        const std::string answer = Answer(R"({"ask_type":"2","sections":")" + sections + R"("})");
        EXPECT_TRUE(run_.Parse(answer));
        return run_.info.packages;
    }

    testing_support::QueryRun run_;
};

// A package counts as installed when the record has a section of its name,
// ignoring case, whose digest is exactly the package's.
TEST_F(UpdateAnswerFilterTest, LeavesOutWhatTheRecordListsAsInstalled) {
    using Packages = std::vector<std::string>;
    struct Row {
        const char* name;
        const char* record;
        const char* sections;
        Packages packages;
        // Rows that leave this out get a client version that can be read, which the record needs
        // in order to count; only the last row replaces it.
        const char* clientVersion = "1.0.0";
    };
    // A package file is read as name, underscore, digest: x_1.zip is name x with digest 1. Against
    // a record of [x] with MD5=1, x_1.zip and X_1.zip are left out, while x_2.zip stays because
    // its digest differs. The packages that remain keep the order of the sections.
    const Row cases[] = {
        {.name = "same digest skipped in any case, another digest listed",
         .record = "[x]\r\nMD5=1\r\n",
         .sections = "https://h/update/x_1.zip;https://h/update/x_2.zip;https://h/update/X_1.zip",
         .packages = {"https://h/update/x_2.zip"}},
        {.name = "the digest must be the whole one",
         .record = "[x]\r\nMD5=1\r\n",
         .sections = "https://h/update/x_12.zip;https://h/update/x_01.zip",
         .packages = {"https://h/update/x_12.zip", "https://h/update/x_01.zip"}},
        {.name = "the section must be the package's name, not part of it",
         .record = "[a]\r\nMD5=9\r\n[ab]\r\nMD5=1\r\n",
         .sections = "https://h/update/ab_1.zip;https://h/update/a_1.zip",
         .packages = {"https://h/update/a_1.zip"}},
        {.name = "a section whose name begins another's",
         .record = "[client]\r\nMD5=1\r\n[clientres]\r\nMD5=2\r\n",
         .sections = "https://h/update/client_1.zip;https://h/update/clientres_2.zip",
         .packages = {}},
        {.name = "capitals in the record and the name",
         .record = "[Pkg]\r\nMD5=abc\r\n",
         .sections = "https://h/update/pkg_abc.zip;https://h/update/PKG_abc.zip",
         .packages = {}},
        {.name = "an empty digest matches nothing",
         .record = "[x]\r\nMD5=\r\n[y]\r\nother=1\r\n",
         .sections = "https://h/update/x_.zip;https://h/update/y_1.zip",
         .packages = {"https://h/update/x_.zip", "https://h/update/y_1.zip"}},
        {.name = "a name without its digest is never installed",
         .record = "[full.zip]\r\nMD5=\r\n",
         .sections = "https://h/update/full.zip",
         .packages = {"https://h/update/full.zip"}},
        {.name = "pieces without a slash are dropped",
         .record = "",
         .sections = "pkg_abc.zip;;https://h/u/b_1.zip;",
         .packages = {"https://h/u/b_1.zip"}},
        {.name = "no record lists everything in order",
         .record = "",
         .sections = "https://h/u/b_2.zip;https://h/u/a_1.zip",
         .packages = {"https://h/u/b_2.zip", "https://h/u/a_1.zip"}},
        {.name = "without a readable client the record does not count",
         .record = "[x]\r\nMD5=1\r\n",
         .sections = "https://h/update/x_1.zip",
         .packages = {"https://h/update/x_1.zip"},
         .clientVersion = "1.101"},
    };
    for (const auto& c : cases) {
        // One run_ serves all the rows, so the info is emptied before each to keep the packages of
        // one row out of the next.
        run_.info = UpdateInfo();
        run_.installedVersion = c.clientVersion;
        EXPECT_EQ(Parse(c.record, c.sections), c.packages) << c.name;
    }
}

// The answer is UTF-8 JSON; it is parsed first and its texts converted to
// the ANSI code page after. Under Big5 (code page 950) the second byte of
// 功 is 0x5C, a backslash, which must not end the string early.
TEST(UpdateAnswerTextTest, TextsAreParsedBeforeTheyAreConverted) {
    const std::string utf8 = "\xE5\x8A\x9F\xE8\x83\xBD";  // 功能
    const char* ansi = std::getenv("AUTOUPDATE_TEST_ANSI");
    // With the variable set to BIG5 the expected bytes are written out, so the conversion itself
    // is checked too. Otherwise the expectation comes from Utf8ToAnsi and follows whatever code
    // page is active.
    const std::string expected =
        ansi != nullptr && std::string(ansi) == "BIG5" ? "\xA5\x5C\xAF\xE0" : Utf8ToAnsi(utf8);
    for (const std::string& written : {utf8, std::string("\\u529f\\u80fd")}) {
        SCOPED_TRACE(written);
        testing_support::QueryRun run;
        const std::string answer = Answer(R"({"ask_type":"1","ask_tip":")" + written +
                                          R"(","last_version":")" + written + R"("})");
        ASSERT_TRUE(run.Parse(answer));
        EXPECT_EQ(run.info.tip, expected);
        EXPECT_EQ(run.info.latestVersion, expected);
    }
}

// The whole query against the test server, with credentials beside the
// executable as a deployment has them.
class QueryUpdateTest : public testing::Test {
protected:
    // The app key and the secret are stored encrypted under the key given as adk, so a query can
    // build the right form only after decrypting both. The file lies beside the test executable
    // rather than in a folder of the test's own, which is why TearDown has to remove it.
    void SetUp() override {
        testing_support::WriteTextFile(
            credentialsPath_,
            "[main]\r\nadk=" + kKeyHex +
                "\r\n[msg]\r\nadkv1=" + openssl_reference::EncryptSetting(kKeyHex, kAppKey) +
                "\r\nads=" + openssl_reference::EncryptSetting(kKeyHex, kSecret) + "\r\n");
    }
    void TearDown() override { std::remove(credentialsPath_.c_str()); }

    // The service's clock, unless the test registered its own route first
    // (the first route that matches answers).
    void Start() {
        server_.server().Get(
            "/client_api/v1/ts", [](const httplib::Request&, httplib::Response& res) {
                res.set_content(R"({"code":0,"ts":)" + std::to_string(kServerTime) + "}",
                                "application/json");
            });
        server_.Start();
        settings_ = std::make_unique<testing_support::HttpSettingsScope>();
        run_.deployment.serviceUrl = server_.Url();
    }

    // Starts the server as well, so a test that needs further routes registers them before this
    // call. The handler copies the body and the status because it runs after this function has
    // returned.
    void AnswerUpdate(const std::string& body, int status = 200) {
        server_.server().Post("/client_api/v1/update",
                              [body, status](const httplib::Request&, httplib::Response& res) {
                                  res.status = status;
                                  res.set_content(body, "application/json");
                              });
        Start();
    }

    // True only when there is something to fetch. False covers failures and also answers that were
    // understood but offer nothing, so tests read code_ as well to tell these apart.
    bool Query() { return run_.Query(&code_); }

    TestServer server_;
    // Members are destroyed in reverse order, so the settings go before the server that was
    // started ahead of them.
    std::unique_ptr<testing_support::HttpSettingsScope> settings_;
    testing_support::QueryRun run_;
    std::int32_t code_ = 0;
    const std::string credentialsPath_ =
        JoinPath(testing_support::ExecutableDirectory(), "autoupdate.ini");
};

TEST_F(QueryUpdateTest, SendsTheSignedFormAndTakesThePackages) {
    // The service's ask_type is not passed on as it stands: "0" with packages to fetch becomes
    // updateFlag "2" and status 4.
    AnswerUpdate(Answer(
        R"({"ask_type":"0","ask_tip":"tip","last_version":"2.0.0","sections":"https://h/update/a_1.zip;https://h/update/b_2.zip"})"));
    ASSERT_TRUE(Query());
    EXPECT_EQ(code_, 0);
    EXPECT_EQ(run_.info.updateFlag, "2");
    EXPECT_EQ(run_.info.status, 4);
    EXPECT_EQ(run_.info.latestVersion, "2.0.0");
    EXPECT_EQ(run_.info.tip, "tip");
    EXPECT_EQ(run_.info.packages,
              (std::vector<std::string>{"https://h/update/a_1.zip", "https://h/update/b_2.zip"}));

    // The order matters: the clock must be asked first, since its time goes into the form that the
    // second request posts.
    const auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/client_api/v1/ts");
    const auto& update = requests[1];
    EXPECT_EQ(update.method, "POST");
    EXPECT_EQ(update.path, "/client_api/v1/update");
    EXPECT_EQ(update.Header("User-Agent"), "MarlowBridgeKvRendalmoorEditionDeskA64 1.101");
    EXPECT_EQ(update.Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(update.Header("X-Autoupdate-Delta"), "zstd-patch-from");
    EXPECT_NE(update.Header("Accept-Encoding").find("gzip"), std::string::npos);
    // The signature is the MD5 of the parameters in exactly the order they are sent, with the
    // secret appended directly and no separator. The secret itself never appears in the body, so
    // reordering the parameters or changing one of them changes the expected sign.
    const std::string parameters =
        "appkey=" + kAppKey +
        "&client_id=KvRendalmoorEditionDeskA64&timestamp=" + std::to_string(kServerTime) +
        "&version=1.101";
    EXPECT_EQ(update.body, parameters + "&sign=" + openssl_reference::Md5Hex(parameters + kSecret));
}

// The vendor's delegation of its answers to the online key, as the answer's
// header carries it: hex of the signed text.
std::string DelegationHex(const std::string& vendorSeed, const std::string& onlineSeed,
                          std::int64_t expires) {
    // The vendor's key signs, and the online key appears only as the public key being delegated
    // to. Both seeds are thus needed here, but only the vendor's produces a signature.
    const std::string body = SerializeDelegation(
        {"KvRendalmoorEditionDeskA64", openssl_reference::Ed25519PublicKey(onlineSeed), expires});
    std::string hex;
    HexEncode(signed_text::Close(body, openssl_reference::Ed25519Sign(vendorSeed, body)), hex);
    return hex;
}

// A release of one package, a_1.zip, for every version.
ReleaseManifest OnePackageRelease(const std::string& version, std::uint64_t sequence,
                                  std::int64_t expires) {
    ReleaseManifest release;
    release.edition = "KvRendalmoorEditionDeskA64";
    release.version = version;
    release.sequence = sequence;
    release.expires = expires;
    release.files = {{"a_1.zip", 3, std::string(64, 'a'), ""}};
    release.offers = {{"default", {"a_1.zip"}}};
    return release;
}

// The signature covers the serialized body as it stands. The result serves both as the manifest
// the server hands out and, in the key rotation test, as the record in the install folder.
std::string SignedManifest(const ReleaseManifest& release, const std::string& seed) {
    const std::string body = SerializeReleaseManifest(release);
    return signed_text::Close(body, openssl_reference::Ed25519Sign(seed, body));
}

// Built with the package key, the query carries a fresh nonce, and the
// answer counts only when the service's delegated key signed it over that
// query, and then only for the packages of the vendor's release it names.
TEST_F(QueryUpdateTest, ASignedAnswerCountsOnlyForItsQueryAndItsRelease) {
    const std::string vendorSeed(32, 'v');
    const std::string onlineSeed(32, 'o');
    // The expiry times are checked against the present, so they are set ten minutes ahead of the
    // local clock and stay valid for the length of the test.
    const std::int64_t now = std::time(nullptr);
    const std::string delegationHex = DelegationHex(vendorSeed, onlineSeed, now + 600);
    const ReleaseManifest release = OnePackageRelease("2.0.0", 4, now + 600);
    const std::string manifest = SignedManifest(release, vendorSeed);
    const std::string offer = Answer(
        R"({"ask_type":"0","ask_tip":"","last_version":"2.0.0","sections":"https://h/update/a_1.zip"})");

    // The first two lies break the signature: one adds a space to the body after signing, the
    // other signs a nonce of 64 zeros. The last two are signed correctly but contradict the
    // release, one with the package evil_1.zip that it does not list, the other with version 2.0.1
    // where the release says 2.0.0.
    enum class Lie { None, AnswerChanged, OtherNonce, OtherPackage, OtherVersion };
    Lie lie = Lie::None;
    server_.server().Get("/update/release.manifest",
                         [&](const httplib::Request&, httplib::Response& res) {
                             res.set_content(manifest, "text/plain");
                         });
    // The handler reads lie at each request, so the loop below changes the server's behaviour
    // without registering a new route. What it captures by reference has to outlive the queries.
    server_.server().Post("/client_api/v1/update", [&](const httplib::Request& req,
                                                       httplib::Response& res) {
        const std::string body =
            lie == Lie::OtherPackage
                ? Answer(
                      R"({"ask_type":"0","ask_tip":"","last_version":"2.0.0","sections":"https://h/update/evil_1.zip"})")
            : lie == Lie::OtherVersion
                ? Answer(
                      R"({"ask_type":"0","ask_tip":"","last_version":"2.0.1","sections":"https://h/update/a_1.zip"})")
                : offer;
        // The manifest's URL, a space and the SHA-256 of its bytes. The same string goes into the
        // signed statement and into the header, so the signature also ties the answer to one exact
        // manifest.
        const std::string reference = server_.Url("/update/release.manifest") + " " +
                                      Sha256Hex(manifest.data(), manifest.size());
        // The statement binds four things: the nonce of the query, the form as it was posted, the
        // answer's body and the manifest reference. An answer signed for one query therefore does
        // not fit another, whose nonce differs.
        const AnswerStatement statement{
            lie == Lie::OtherNonce ? std::string(64, '0') : req.get_header_value(kNonceHeader),
            req.body, body, reference};
        std::string signature;
        HexEncode(openssl_reference::Ed25519Sign(onlineSeed, statement.Text()), signature);
        res.set_header(kDelegationHeader, delegationHex);
        res.set_header(kManifestHeader, reference);
        res.set_header(kAnswerSignatureHeader, signature);
        // The added space leaves the JSON's meaning unchanged, so a refusal here shows that the
        // signature is checked over the exact bytes.
        res.set_content(lie == Lie::AnswerChanged ? body + " " : body, "application/json");
    });
    Start();
    run_.deployment.packagePublicKeys = {openssl_reference::Ed25519PublicKey(vendorSeed)};

    // The honest exchange comes first: it shows that the setup is accepted as a whole, so each
    // refusal further down is due to the lie alone.
    ASSERT_TRUE(Query());
    EXPECT_EQ(run_.info.packages, std::vector<std::string>{"https://h/update/a_1.zip"});
    ASSERT_TRUE(run_.info.release);
    EXPECT_EQ(*run_.info.release, release);
    EXPECT_EQ(run_.info.releaseText, manifest);
    // Index 1 is the update request, because the clock request comes before it.
    const std::string nonce = server_.Requests()[1].Header(kNonceHeader);
    EXPECT_TRUE(IsLowercaseHex(nonce, kNonceBytes)) << nonce;

    // Another label on the signed release would let a release put back here
    // come again under it.
    for (const Lie told :
         {Lie::AnswerChanged, Lie::OtherNonce, Lie::OtherPackage, Lie::OtherVersion}) {
        lie = told;
        // Without this, the packages and the release of the accepted query would still be there,
        // and the checks for empty ones would say nothing about this query.
        run_.info = UpdateInfo();
        EXPECT_FALSE(Query());
        EXPECT_EQ(code_, -2);
        EXPECT_TRUE(run_.info.packages.empty());
        EXPECT_FALSE(run_.info.release);
    }
    std::set<std::string> nonces;
    for (const auto& request : server_.Requests()) {
        if (request.path == "/client_api/v1/update") {
            EXPECT_TRUE(nonces.insert(request.Header(kNonceHeader)).second) << "drawn anew";
        }
    }
    // One honest query and four lies make five update requests. The set would hold fewer if a
    // nonce had been used twice.
    EXPECT_EQ(nonces.size(), 5u);
}

// The vendor rotated its package key: an updater that trusts only the new
// one still takes the sequence of the record that the old one signed as the
// lowest it installs, so an older release signed with the new key is
// refused, and a newer one is taken.
TEST_F(QueryUpdateTest, TheRecordsSequenceStaysTheFloorAfterAKeyRotation) {
    const std::string oldSeed(32, 'v');
    const std::string newSeed(32, 'n');
    const std::string onlineSeed(32, 'o');
    const std::int64_t now = std::time(nullptr);
    // The record holds sequence 9 and is signed with the old key, which the updater below is not
    // given.
    testing_support::WriteTextFile(
        JoinPath(run_.installDir, kReleaseRecordName),
        SignedManifest(OnePackageRelease("2.0.0", 9, now + 600), oldSeed));
    // Filled in before each query. The routes hold a reference to it, so the manifest and its
    // digest in the signed reference change together.
    std::string manifest;
    server_.server().Get("/update/release.manifest",
                         [&](const httplib::Request&, httplib::Response& res) {
                             res.set_content(manifest, "text/plain");
                         });
    server_.server().Post("/client_api/v1/update", [&](const httplib::Request& req,
                                                       httplib::Response& res) {
        const std::string body = Answer(
            R"({"ask_type":"0","ask_tip":"","last_version":"2.1.0","sections":"https://h/update/a_1.zip"})");
        const std::string reference = server_.Url("/update/release.manifest") + " " +
                                      Sha256Hex(manifest.data(), manifest.size());
        const AnswerStatement statement{req.get_header_value(kNonceHeader), req.body, body,
                                        reference};
        std::string signature;
        HexEncode(openssl_reference::Ed25519Sign(onlineSeed, statement.Text()), signature);
        res.set_header(kDelegationHeader, DelegationHex(newSeed, onlineSeed, now + 600));
        res.set_header(kManifestHeader, reference);
        res.set_header(kAnswerSignatureHeader, signature);
        res.set_content(body, "application/json");
    });
    Start();
    run_.deployment.packagePublicKeys = {openssl_reference::Ed25519PublicKey(newSeed)};
    run_.installedVersion = "2.0.0";

    // Version 2.1.0 is higher than the installed 2.0.0 and the signature is from the trusted key,
    // so the sequence alone is the reason to refuse: 8 is below 9.
    manifest = SignedManifest(OnePackageRelease("2.1.0", 8, now + 600), newSeed);
    EXPECT_FALSE(Query()) << "sequence 8 is below the record's 9";
    EXPECT_EQ(code_, -2);
    EXPECT_FALSE(run_.info.release);

    // The same version with sequence 10 is above the record's 9 and is taken, so the old record
    // sets a lower limit without blocking updates.
    manifest = SignedManifest(OnePackageRelease("2.1.0", 10, now + 600), newSeed);
    run_.info = UpdateInfo();
    EXPECT_TRUE(Query());
    ASSERT_TRUE(run_.info.release);
    EXPECT_EQ(run_.info.release->sequence, 10u);
}

// An organisation's policy: the pin travels in a header, deltas are not asked
// for when they are not allowed.
TEST_F(QueryUpdateTest, PolicySendsThePinAndLeavesOutDeltas) {
    AnswerUpdate(Answer(
        R"({"ask_type":"0","ask_tip":"","last_version":"2.0.7","sections":"https://h/update/a_1.zip"})"));
    run_.policy.targetVersionPrefix = "2.0.";
    run_.policy.allowDeltas = false;
    ASSERT_TRUE(Query());
    EXPECT_EQ(run_.info.packages, std::vector<std::string>{"https://h/update/a_1.zip"});
    const auto update = server_.Requests().back();
    EXPECT_EQ(update.Header("X-Autoupdate-Target-Version-Prefix"), "2.0.");
    // Counting the header, rather than reading its value, tells a header that was not sent from
    // one sent empty.
    EXPECT_EQ(update.headers.count("X-Autoupdate-Delta"), 0u);
}

// Whatever the service offers, a release outside the pin is not fetched; a
// pin no release matches keeps the installed version.
TEST_F(QueryUpdateTest, ALatestVersionOutsideThePinInstallsNothing) {
    // The route reads this at each request, which lets every row change the answer on a server
    // that is already running.
    std::string latest;
    server_.server().Post(
        "/client_api/v1/update", [&latest](const httplib::Request&, httplib::Response& res) {
            res.set_content(Answer(R"({"ask_type":"0","ask_tip":"","last_version":")" + latest +
                                   R"(","sections":"https://h/update/a_1.zip"})"),
                            "application/json");
        });
    Start();
    // The pin is compared as plain text, so its final dot matters: "2.01.1" has a 1 where "2.0."
    // has its second dot and is refused, though a pin of "2.0" would have matched. An empty latest
    // version fails a pin, and an empty pin lets every version through.
    const struct {
        const char* prefix;
        const char* latest;
        bool fetched;
    } cases[] = {
        {"2.0.", "2.0.7", true}, {"2.0.", "2.01.1", false}, {"2.0.", "2.1.0", false},
        {"2.0.", "", false},     {"", "3.0.0", true},       {"3.", "3.0.0", true},
    };
    for (const auto& c : cases) {
        run_.info = UpdateInfo{};
        run_.policy.targetVersionPrefix = c.prefix;
        latest = c.latest;
        EXPECT_EQ(Query(), c.fetched) << c.latest << " pinned to " << c.prefix;
        EXPECT_EQ(run_.info.packages.empty(), !c.fetched) << c.latest;
        EXPECT_EQ(run_.info.updateFlag, c.fetched ? "2" : "0") << c.latest;
        // A release outside the pin is a valid answer with nothing to install, so the code stays 0
        // even though Query returns false.
        EXPECT_EQ(code_, 0) << c.latest;
    }
}

TEST_F(QueryUpdateTest, UsesTheLocalClockWhenTheServiceClockFails) {
    // Must come before AnswerUpdate, which registers the working clock route and starts the
    // server; the first matching route answers, so the 503 wins.
    server_.server().Get("/client_api/v1/ts",
                         [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    AnswerUpdate(Answer(R"({"ask_type":"2","sections":""})"));
    const std::int64_t before = std::time(nullptr);
    // False because there are no packages to fetch, not because the clock failed; the form is
    // still posted.
    EXPECT_FALSE(Query());
    const std::string body = server_.Requests().back().body;
    // 11 is the length of "&timestamp=", so at points to the first digit, and the number runs up
    // to the next ampersand. The value has to lie between the clock readings taken before and
    // after the query.
    const auto at = body.find("&timestamp=") + 11;
    const std::int64_t sent = std::stoll(body.substr(at, body.find('&', at) - at));
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, static_cast<std::int64_t>(std::time(nullptr)));
}

TEST_F(QueryUpdateTest, RedirectedPostIsParsedAfterAllHeaderBlocks) {
    server_.server().Post("/client_api/v1/update",
                          [](const httplib::Request&, httplib::Response& res) {
                              // Status 307 keeps the method and the body, so the client has to
                              // post again to the new path, which has only a POST route. The
                              // client then sees two header blocks, the redirect's and the final
                              // answer's, and must read the body after the second.
                              res.set_redirect("/moved/update", 307);
                          });
    server_.server().Post("/moved/update", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(Answer(R"({"ask_type":"2","sections":"https://h/update/a_1.zip"})"),
                        "application/json");
    });
    Start();
    EXPECT_TRUE(Query());
    EXPECT_EQ(run_.info.packages, std::vector<std::string>{"https://h/update/a_1.zip"});
}

TEST(QueryUpdateOutcomeTest, EveryAnswerHasItsOutcome) {
    // A complete offer that succeeds in the last row. The rows built around it fail for the one
    // thing their name says, not for missing content.
    const std::string offer = R"({"ask_type":"2","sections":"https://h/update/a_1.zip"})";
    // By default: an HTTP 200 answer that is unusable, leaving info as it was.
    struct Row {
        const char* name;
        int status = 200;
        std::string body;
        bool result = false;
        std::int32_t code = -2;
        const char* updateFlag = "0";
        const char* tip = "";
        std::int32_t infoStatus = UpdateInfo::kLaunchStatus;
        bool gzip = false;  // the body is sent gzip-coded
    };
    // The codes fall into three groups: -1 for any status but 200, even 201 with a good body, -2
    // for a 200 answer that cannot be used, and 0 for one that was understood. 4294967296 is 2 to
    // the power 32, whose low 32 bits are all zero, so cutting it down to 32 bits would make it
    // look like success. A missing or empty ask_type sets the flag and a tip but still gives -2,
    // unlike a real notice, which gives 0 and its own status.
    const Row cases[] = {
        {.name = "HTTP 500", .status = 500, .body = Answer(offer), .code = -1},
        {.name = "HTTP 404", .status = 404, .body = Answer(offer), .code = -1},
        {.name = "HTTP 201", .status = 201, .body = Answer(offer), .code = -1},
        {.name = "empty body", .body = ""},
        {.name = "not JSON", .body = "<html>busy</html>"},
        {.name = "root is an array", .body = "[" + Answer(offer) + "]"},
        {.name = "code missing", .body = R"({"ts":1,"data":)" + offer + "}"},
        {.name = "code not 0", .body = R"({"code":1,"ts":1,"data":)" + offer + "}"},
        {.name = "code beyond 32 bits",
         .body = R"({"code":4294967296,"ts":1,"data":)" + offer + "}"},
        {.name = "ts missing", .body = R"({"code":0,"data":)" + offer + "}"},
        {.name = "ts null", .body = R"({"code":0,"ts":null,"data":)" + offer + "}"},
        {.name = "data missing", .body = R"({"code":0,"ts":1})"},
        {.name = "data null", .body = Answer("null")},
        {.name = "data a string", .body = Answer(R"("2")")},
        {.name = "ask_type a number", .body = Answer(R"({"ask_type":1,"sections":""})")},
        {.name = "sections an array", .body = Answer(R"({"ask_type":"2","sections":["a"]})")},
        {.name = "NUL inside",
         .body = testing_support::WithNul(R"({"code":0,"ts":1,"da)", R"(ta":{}})")},
        {.name = "deep nesting", .body = Answer(std::string(50000, '[') + std::string(50000, ']'))},
        {.name = "several megabytes", .body = std::string(4 << 20, '{')},
        {.name = "a gzip bomb", .body = Answer(std::string(64 << 20, ' ')), .gzip = true},
        {.name = "ask_type missing",
         .body = Answer(R"({"sections":"https://h/update/a_1.zip"})"),
         .updateFlag = "1",
         .tip = "Invalid User"},
        {.name = "ask_type empty",
         .body = Answer(R"({"ask_type":"","ask_tip":"x"})"),
         .updateFlag = "1",
         .tip = "Invalid User"},
        {.name = "notice",
         .body = Answer(R"({"ask_type":"1","ask_tip":"Down for maintenance",)"
                        R"("sections":"https://h/update/a_1.zip"})"),
         .code = 0,
         .updateFlag = "1",
         .tip = "Down for maintenance",
         .infoStatus = UpdateInfo::kNoticeStatus},
        {.name = "nothing to fetch",
         .body = Answer(R"({"ask_type":"2","sections":""})"),
         .code = 0},
        {.name = "booleans read as text",
         .body = Answer(R"({"ask_type":true,"ask_tip":false})"),
         .code = 0,
         .tip = "false"},
        {.name = "offer", .body = Answer(offer), .result = true, .code = 0, .updateFlag = "2"},
    };
    for (const auto& c : cases) {
        // A new server and a new run for each row, so no info, route or connection from one case
        // can colour the next.
        TestServer server;
        server.server().Get("/client_api/v1/ts",
                            [](const httplib::Request&, httplib::Response& res) {
                                res.set_content(R"({"code":0,"ts":1})", "application/json");
                            });
        server.server().Post("/client_api/v1/update", [&c](const httplib::Request&,
                                                           httplib::Response& res) {
            res.status = c.status;
            if (c.gzip) {
                res.set_header("Content-Encoding", "gzip");
            }
            // The bomb's 64 MiB of spaces shrink to a small body on the wire, so only the unpacked
            // size can give it away.
            res.set_content(c.gzip ? testing_support::Gzip(c.body) : c.body, "application/json");
        });
        server.Start();
        testing_support::HttpSettingsScope settings;
        testing_support::QueryRun run;
        run.deployment.serviceUrl = server.Url();
        std::int32_t code = 0;
        EXPECT_EQ(run.Query(&code), c.result) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(run.info.updateFlag, c.updateFlag) << c.name;
        EXPECT_EQ(run.info.tip, c.tip) << c.name;
        EXPECT_EQ(run.info.status, c.infoStatus) << c.name;
    }
}

// A service that cannot be reached gives the same code as an HTTP error status, -1, and not the -2
// of an unusable answer.
TEST(QueryUpdateTransportTest, ServiceDownIsARequestFailure) {
    testing_support::QueryRun run;
    run.deployment.serviceUrl = testing_support::UnusedUrl();
    std::int32_t code = 0;
    EXPECT_FALSE(run.Query(&code));
    EXPECT_EQ(code, -1);
}

// The limit is shortened to one second rather than waiting ten.
TEST(QueryUpdateTransportTest, AnswerAfterTheLimitIsARequestFailure) {
    TestServer server;
    server.server().Post(
        "/client_api/v1/update", [](const httplib::Request&, httplib::Response& res) {
            // Three seconds is well past the one-second limit, so an answer taken in spite of the
            // limit would show up in the elapsed time.
            std::this_thread::sleep_for(std::chrono::seconds(3));
            res.set_content(Answer(R"({"ask_type":"2","sections":""})"), "application/json");
        });
    server.Start();
    testing_support::HttpSettingsScope settings;
    testing_support::QueryRun run;
    run.deployment.serviceUrl = server.Url();
    run.deployment.timeoutSeconds = 1;
    std::int32_t code = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(run.Query(&code));
    EXPECT_EQ(code, -1);
    // The code alone could also come from a late failure; ending in under three seconds shows that
    // the client gave up without waiting for the answer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
