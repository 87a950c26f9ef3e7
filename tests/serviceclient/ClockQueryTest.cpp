/*
 * Checks the parsing of a time answer, the reading of the local clock and the whole time query
 * over HTTP. The parser is fed literal texts, while the query runs against a test server whose
 * handlers are registered before it starts and whose address reaches the query through the run's
 * deployment settings. The output timestamp is filled before each parse or query, because a
 * refused answer must return false and also leave that value as it was.
 */
#include "serviceclient/ClockQuery.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/HttpSettingsScope.h"
#include "support/QueryRun.h"
#include "support/TestFiles.h"
#include "support/TestServer.h"

namespace {

using testing_support::TestServer;

// Differs from every timestamp the answers below carry, so a failed call that still wrote its
// output would show.
constexpr std::int64_t kUnchanged = 42;

// Both fields must be present and be a number or a boolean. The code is cut to an integer before
// it is compared with zero, so 0.5 passes and true, read as 1, does not. The timestamp must fit 32
// signed bits: -2147483648 is taken, 2147483648 is refused. A code of 4294967296 has 32 zero low
// bits and would pass as 0 if it were narrowed without a range check. The deeply nested arrays
// must end in a plain refusal too.
TEST(ParseTimeAnswerTest, ReadsTheServiceClock) {
    const struct {
        std::string text;
        bool ok;
        std::int64_t ts;
    } cases[] = {
        {R"({"code":0,"ts":86400})", true, 86400},
        {R"({"code":0,"ts":86400.9})", true, 86400},  // cut toward zero
        {R"({"code":0,"ts":-5,"other":[1,2]})", true, -5},
        {R"({"code":false,"ts":true})", true, 1},  // booleans read as 0 and 1
        {R"({"code":0.5,"ts":7})", true, 7},
        {R"({"code":0,"ts":-2147483648})", true, -2147483648LL},
        {"// comments are allowed\n{\"code\":0,\"ts\":9}", true, 9},
        {testing_support::WithNul("{\"code\":0,\"ts\":3}", "trailing"), true,
         3},  // read up to the NUL
        {R"({"code":0})", false, kUnchanged},
        {R"({"code":0,"ts":null})", false, kUnchanged},
        {R"({"ts":86400})", false, kUnchanged},
        {R"({"code":null,"ts":86400})", false, kUnchanged},
        {R"({"code":3,"ts":86400})", false, kUnchanged},
        {R"({"code":true,"ts":86400})", false, kUnchanged},
        {R"({"code":0,"ts":"86400"})", false, kUnchanged},
        {R"({"code":"0","ts":86400})", false, kUnchanged},
        {R"({"code":0,"ts":[86400]})", false, kUnchanged},
        {R"({"code":0,"ts":{"v":1}})", false, kUnchanged},
        {R"({"code":0,"ts":2147483648})", false, kUnchanged},
        {R"({"code":4294967296,"ts":1})", false, kUnchanged},
        {R"({"code":0,"ts":1e300})", false, kUnchanged},
        {R"([{"code":0,"ts":1}])", false, kUnchanged},
        {"86400", false, kUnchanged},
        {"", false, kUnchanged},
        {"not json", false, kUnchanged},
        {R"({"code":0,"ts":1)", false, kUnchanged},
        {std::string(100000, '[') + std::string(100000, ']'), false, kUnchanged},
    };
    for (const auto& c : cases) {
        std::int64_t ts = kUnchanged;
        // The text is cut to 60 characters because the nested case would otherwise put 200000 into
        // the failure message.
        EXPECT_EQ(ParseTimeAnswer(c.text.c_str(), &ts), c.ok) << c.text.substr(0, 60);
        EXPECT_EQ(ts, c.ts) << c.text.substr(0, 60);
    }
}

// The reading is bracketed by two calls to the system clock. Both bounds are inclusive because all
// three often fall within the same second.
TEST(ReadLocalClockTest, FollowsTheSystemClock) {
    const std::int64_t before = std::time(nullptr);
    const std::int64_t local = ReadLocalClock();
    EXPECT_GE(local, before);
    EXPECT_LE(local, static_cast<std::int64_t>(std::time(nullptr)));
}

class QueryServerTimeTest : public testing::Test {
protected:
    // The server starts first, since its URL is read two lines later. Handlers belong before this
    // call.
    void Start() {
        server_.Start();
        settings_ = std::make_unique<testing_support::HttpSettingsScope>();
        run_.deployment.serviceUrl = server_.Url();
    }
    void Answer(const std::string& body, int status = 200) {
        // Body and status are captured by value: the handler runs during the query, when the
        // arguments of this method are gone.
        server_.server().Get("/client_api/v1/ts",
                             [body, status](const httplib::Request&, httplib::Response& res) {
                                 res.status = status;
                                 res.set_content(body, "application/json");
                             });
        Start();
    }

    // Members are destroyed in reverse order, so the settings scope ends before the server does.
    TestServer server_;
    std::unique_ptr<testing_support::HttpSettingsScope> settings_;
    testing_support::QueryRun run_;
};

TEST_F(QueryServerTimeTest, TakesTheServiceTimeAndSendsTheClientHeaders) {
    Answer(R"({"code":0,"ts":86400})");
    run_.installedVersion = "3.1.4";
    std::int64_t ts = kUnchanged;
    ASSERT_TRUE(QueryServerTime(run_.Inputs(), &ts));
    EXPECT_EQ(ts, 86400);

    const auto requests = server_.Requests();
    // Stops the test here if no request arrived, because the lines below index the first one.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/client_api/v1/ts");
    EXPECT_EQ(requests[0].body, "");
    EXPECT_EQ(requests[0].Header("User-Agent"), "MarlowBridgeKvRendalmoorEditionDeskA64 3.1.4");
    EXPECT_EQ(requests[0].Header("Content-Type"), "application/x-www-form-urlencoded");
}

// Only the second handler returns 1234, so the expected value proves that the 302 was followed.
TEST_F(QueryServerTimeTest, FollowsARedirect) {
    server_.server().Get("/client_api/v1/ts", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/elsewhere/ts", 302);
    });
    server_.server().Get("/elsewhere/ts", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"code":0,"ts":1234})", "application/json");
    });
    Start();
    std::int64_t ts = kUnchanged;
    ASSERT_TRUE(QueryServerTime(run_.Inputs(), &ts));
    EXPECT_EQ(ts, 1234);
}

TEST_F(QueryServerTimeTest, UnusableAnswersLeaveTheTimestamp) {
    Answer(R"({"code":3,"ts":86400})");
    std::int64_t ts = kUnchanged;
    EXPECT_FALSE(QueryServerTime(run_.Inputs(), &ts));
    EXPECT_EQ(ts, kUnchanged);
}

// The body alone would parse as 86400; the status 500 is what makes the query fail.
TEST_F(QueryServerTimeTest, ErrorStatusLeavesTheTimestamp) {
    Answer(R"({"code":0,"ts":86400})", 500);
    std::int64_t ts = kUnchanged;
    EXPECT_FALSE(QueryServerTime(run_.Inputs(), &ts));
    EXPECT_EQ(ts, kUnchanged);
}

// No server is started here: a query without any answer must end like one with a bad answer.
TEST(QueryServerTimeUnreachableTest, LeavesTheTimestamp) {
    testing_support::QueryRun run;
    run.deployment.serviceUrl = testing_support::UnusedUrl();
    std::int64_t ts = kUnchanged;
    EXPECT_FALSE(QueryServerTime(run.Inputs(), &ts));
    EXPECT_EQ(ts, kUnchanged);
}

}  // namespace
