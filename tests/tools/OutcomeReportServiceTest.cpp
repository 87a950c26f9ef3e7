// Outcome reports as the reference service takes them: checked as a query
// is, read strictly, and kept in a real SQLite file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "http/Conversions.h"
#include "record/PackageReport.h"
#include "record/Product.h"
#include "service/OutcomeReport.h"
#include "support/TestFiles.h"
#include "tools/service/OutcomeStore.h"
#include "tools/service/UpdateService.h"

namespace {

// The clock of these tests, passed in as an argument, so that the timestamp checks come out the
// same on each run.
constexpr std::int64_t kNow = 1765929600;

// Knows one caller, "key" with the secret "secret", which is what Report() signs with by default;
// the hand-built form further down uses the same pair, so a change has to be made in all three.
update_service::UpdateService Service() {
    std::string problem;
    auto catalogue = update_service::ParseCatalogue(R"({"latest_version": "2.0.0"})", problem);
    return update_service::UpdateService(std::move(*catalogue), {{"key", "secret"}}, 300,
                                         "https://host");
}

// A report as the updater builds it.
std::string Report(std::int64_t timestamp, const std::vector<PackageReport>& packages,
                   const std::string& secret = "secret") {
    // With another secret the report is still well formed, and only its signature is wrong.
    return BuildReportForm("key", timestamp, "1.0.0", "2.0.0", packages, secret);
}

// One entry without a reason and one with: None must read back as an empty string, Space as
// "space".
const std::vector<PackageReport> kPackages = {
    {"client_1.zip", PackageReport::Outcome::DeltaFellBack, PackageReport::Reason::None},
    {"data_2.zip", PackageReport::Outcome::Failed, PackageReport::Reason::Space}};

TEST(OutcomeReportServiceTest, ASignedReportIsReadAsTheUpdaterWroteIt) {
    update_service::ReceivedReport report;
    const auto outcome = Service().Report(Report(kNow, kPackages), kNow, report);
    ASSERT_EQ(outcome.code, 0) << outcome.reason;
    EXPECT_EQ(report.fromVersion, "1.0.0");
    EXPECT_EQ(report.toVersion, "2.0.0");
    // Stops the test on a wrong count, since indexing a shorter vector below would be undefined.
    ASSERT_EQ(report.packages.size(), 2u);
    EXPECT_EQ(report.packages[0].name, "client_1.zip");
    EXPECT_EQ(report.packages[0].outcome, "delta-fell-back");
    EXPECT_EQ(report.packages[0].reason, "");
    EXPECT_EQ(report.packages[1].outcome, "failed");
    EXPECT_EQ(report.packages[1].reason, "space");
}

TEST(OutcomeReportServiceTest, UnsignedReplayedOrMalformedReportsAreRefused) {
    const std::string good = Report(kNow, kPackages);
    // BuildReportForm takes outcomes and reasons as enum values, so a list with other text in it
    // needs a form put together by hand.
    const std::string form = "appkey=key&client_id=" + std::string(product::kEdition) +
                             "&timestamp=" + std::to_string(kNow) + "&version=1.0.0&to=2.0.0";
    // Signs the list properly: the MD5 covers the form, the list and the secret with nothing
    // between them, and sign goes last, outside its own digest. A refusal then comes from reading
    // the list (422) and not from the signature (403).
    const auto signedForm = [&](const std::string& packages) {
        std::string sign;
        Md5Hex(form + "&packages=" + packages + "secret", sign);
        return form + "&packages=" + packages + "&sign=" + sign;
    };
    // One entry above the limit, each of them a plain installed package, so that the count is what
    // gets the report refused.
    std::vector<PackageReport> tooMany(update_service::kMaxReportedPackages + 1,
                                       {"p.zip", PackageReport::Outcome::Installed, {}});
    // Both 408 rows are correctly signed: in one the clock has moved on by 3600 seconds, in the
    // other the timestamp lies 3600 seconds back.
    const struct {
        const char* story;
        std::string body;
        std::int64_t now;
        int code;
    } cases[] = {
        {"unsigned", good.substr(0, good.rfind("&sign=")), kNow, 400},
        {"signed with another secret", Report(kNow, kPackages, "guess"), kNow, 403},
        {"replayed an hour later", good, kNow + 3600, 408},
        {"a report from an hour ago", Report(kNow - 3600, kPackages), kNow, 408},
        {"an outcome the updater does not send", signedForm("a.zip:exploded"), kNow, 422},
        {"a reason the updater does not send", signedForm("a.zip:failed:cosmic-ray"), kNow, 422},
        {"a name with a path", signedForm("../a.zip:installed"), kNow, 422},
        {"no packages", signedForm(""), kNow, 422},
        {"one part too many", signedForm("a.zip:failed:space:more"), kNow, 422},
        {"more packages than a report names", Report(kNow, tooMany), kNow, 422},
    };
    const auto service = Service();
    for (const auto& c : cases) {
        update_service::ReceivedReport report;
        EXPECT_EQ(service.Report(c.body, c.now, report).code, c.code) << c.story;
    }
}

update_service::ReceivedReport Received(const std::string& to, const std::string& outcome,
                                        const std::string& reason = "") {
    return {"1.0.0", to, {{"client_1.zip", outcome, reason}}};
}

// Request threads of one service, and a second service on the same file (an
// instance restarted, or a second one), keep every report.
TEST(SqliteOutcomeStoreTest, ConcurrentReportsAreAllKeptAndCounted) {
    testing_support::ScopedDirectory folder("outcome-store");
    const std::string path = folder / "outcomes.sqlite";
    std::string problem;
    auto first = update_service::OpenSqliteStore(path, problem);
    ASSERT_TRUE(first) << problem;
    auto second = update_service::OpenSqliteStore(path, problem);
    ASSERT_TRUE(second) << problem;
    constexpr int kThreads = 6;
    constexpr int kReportsEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Threads 0, 2 and 4 write through the first store, 1, 3 and 5 through the second, so the
        // file has competing writers within one store and between two.
        update_service::OutcomeStore& store = t % 2 == 0 ? *first : *second;
        // The captured reference leads to the store itself and stays valid after this loop step; t
        // changes with the loop and must be copied.
        threads.emplace_back([&store, t] {
            for (int i = 0; i < kReportsEach; ++i) {
                std::string problem;
                // Of the 40 reports of a thread, ten are failures (i = 0, 4, ... 36); the other
                // thirty are "installed" in threads 0 and 3 and "cancelled" in the rest.
                const auto report = i % 4 == 0
                                        ? Received("2.1.0", "failed", "download")
                                        : Received("2.1.0", t % 3 == 0 ? "installed" : "cancelled");
                // Threads at the same i can add identical reports with the same time; they must
                // not be merged into one.
                EXPECT_TRUE(store.Add(report, kNow + i, problem)) << problem;
            }
        });
    }
    // The threads use both stores by reference, so they must end before the stores are reset.
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(first->Add(Received("2.0.0", "delta-applied"), kNow, problem)) << problem;
    // Both stores go before the file is opened again, so the tally has to come from the file and
    // not from memory.
    first.reset();
    second.reset();

    const auto reopened = update_service::OpenSqliteStore(path, problem);
    ASSERT_TRUE(reopened) << problem;
    const auto tally = reopened->Count(problem);
    EXPECT_TRUE(problem.empty()) << problem;
    // A failure with a reason is counted under "failed" and again under "failed:download": 6 * 40
    // / 4 = 60 each. The other 180 are 60 installed and 120 cancelled. A missing key makes at()
    // throw, which fails the test.
    const auto& release = tally.at("2.1.0");
    EXPECT_EQ(release.at("failed"), kThreads * kReportsEach / 4);
    EXPECT_EQ(release.at("failed:download"), kThreads * kReportsEach / 4);
    EXPECT_EQ(release.at("installed") + release.at("cancelled"), kThreads * kReportsEach * 3 / 4);
    EXPECT_EQ(tally.at("2.0.0").at("delta-applied"), 1);
}

TEST(SqliteOutcomeStoreTest, AStoreThatCannotBeOpenedSaysWhy) {
    std::string problem;
    EXPECT_FALSE(update_service::OpenSqliteStore("/nonexistent-folder/outcomes.sqlite", problem));
    EXPECT_NE(problem.find("/nonexistent-folder/outcomes.sqlite"), std::string::npos) << problem;
}

}  // namespace
