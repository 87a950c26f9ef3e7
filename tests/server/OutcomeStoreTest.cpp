// The stores of outcome reports, each against a real one: a SQLite file, and
// a database on a PostgreSQL server of the test run's.
#include "server/store/OutcomeStore.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include "server/StoreUnderTest.h"
#include "server/console/TokenAttempts.h"
#include "server/store/StoreMove.h"

namespace {

constexpr std::int64_t kNow = 1765929600;

update_service::ReceivedReport Received(const std::string& to, const std::string& outcome,
                                        const std::string& reason = "") {
    return {"1.0.0", to, {{"client_1.zip", outcome, reason}}, {}, {}};
}

// Two stores' counts of one release, as the halt rule reads them.
void ExpectSameCounts(const update_service::InstallationCounts& one,
                      const update_service::InstallationCounts& other, const std::string& release) {
    EXPECT_EQ(one.reports, other.reports) << release;
    EXPECT_EQ(one.failed, other.failed) << release;
    EXPECT_EQ(one.networks, other.networks) << release;
    EXPECT_EQ(one.failingNetworks, other.failingNetworks) << release;
    EXPECT_NEAR(one.failingShareSum, other.failingShareSum, 1e-9) << release;
}

class OutcomeStoreTest : public testing::TestWithParam<const char*> {
protected:
    std::unique_ptr<update_service::OutcomeStore> Open() {
        std::string problem;
        auto store = place_.Open(problem);
        EXPECT_TRUE(store) << problem;
        return store;
    }

    testing_support::StoreUnderTest place_{GetParam()};
};

// Request threads of one service, and a second service on the same store (an
// instance restarted, or a second one), keep every report.
TEST_P(OutcomeStoreTest, ConcurrentReportsAreAllKeptAndCounted) {
    auto first = Open();
    auto second = Open();
    ASSERT_TRUE(first && second);
    constexpr int kThreads = 6;
    constexpr int kReportsEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        update_service::OutcomeStore& store = t % 2 == 0 ? *first : *second;
        threads.emplace_back([&store, t] {
            for (int i = 0; i < kReportsEach; ++i) {
                std::string problem;
                const auto report = i % 4 == 0
                                        ? Received("2.1.0", "failed", "download")
                                        : Received("2.1.0", t % 3 == 0 ? "installed" : "cancelled");
                EXPECT_TRUE(store.Add(report, kNow + i, problem)) << problem;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::string problem;
    ASSERT_TRUE(first->Add(Received("2.0.0", "delta-applied"), kNow, problem)) << problem;
    first.reset();
    second.reset();

    const auto reopened = Open();
    ASSERT_TRUE(reopened);
    const auto tally = reopened->Count(problem);
    EXPECT_TRUE(problem.empty()) << problem;
    const auto& release = tally.at("2.1.0");
    EXPECT_EQ(release.at("failed"), kThreads * kReportsEach / 4);
    EXPECT_EQ(release.at("failed:download"), kThreads * kReportsEach / 4);
    EXPECT_EQ(release.at("installed") + release.at("cancelled"), kThreads * kReportsEach * 3 / 4);
    EXPECT_EQ(tally.at("2.0.0").at("delta-applied"), 1);
    const auto reports = reopened->CountReports("2.1.0", problem);
    EXPECT_EQ(reports.reports, kThreads * kReportsEach);
    EXPECT_EQ(reports.failed, kThreads * kReportsEach / 4);
}

// What a store keeps comes back as it was given, whatever its characters;
// a report without packages still counts as a report.
// A ticket counts once, and an installation that reports a release again
// (a full disk fails it at every start) is one installation, failing once
// it reported a failure; reports without an id count one each.
TEST_P(OutcomeStoreTest, ATicketCountsOnceAndAnInstallationOnce) {
    auto store = Open();
    ASSERT_TRUE(store);
    const auto from = [](const std::string& installation, const std::string& outcome,
                         const std::string& ticket) {
        auto report = Received("4.0.0", outcome, outcome == "failed" ? "space" : "");
        report.identity = {ticket, installation, ""};
        return report;
    };
    std::string problem;
    ASSERT_TRUE(store->Add(from("aa", "failed", "t1"), kNow, problem)) << problem;
    EXPECT_FALSE(store->Add(from("aa", "failed", "t1"), kNow, problem)) << "the same ticket";
    EXPECT_EQ(problem, update_service::kTicketUsed);
    EXPECT_FALSE(store->Add(from("bb", "installed", "t1"), kNow, problem)) << "used by another";
    for (int i = 2; i <= 20; ++i) {
        ASSERT_TRUE(store->Add(from("aa", "failed", "t" + std::to_string(i)), kNow, problem))
            << problem;
    }
    ASSERT_TRUE(store->Add(from("bb", "installed", "u1"), kNow, problem)) << problem;
    ASSERT_TRUE(store->Add(from("bb", "failed", "u2"), kNow, problem)) << problem;
    ASSERT_TRUE(store->Add(from("cc", "installed", "v1"), kNow, problem)) << problem;
    ASSERT_TRUE(store->Add(from("", "failed", ""), kNow, problem)) << problem;
    ASSERT_TRUE(store->Add(from("", "failed", ""), kNow, problem)) << problem;
    const auto count = store->CountReports("4.0.0", problem);
    EXPECT_EQ(count.reports, 5) << "aa, bb, cc and two without an id";
    EXPECT_EQ(count.failed, 4) << "aa once, bb once it failed, and the two without an id";
    // Every report that was taken is kept for the tally, as before; by
    // reason, installations count as they do above.
    auto tally = store->Count(problem);
    EXPECT_EQ(tally["4.0.0"]["failed:space"], 23);
    EXPECT_EQ(tally["4.0.0"]["installations-failed:space"], 4);
    // Another reason of an installation that failed before counts for it.
    auto download = from("aa", "failed", "w1");
    download.packages = {{"client_1.zip", "failed", "download"},
                         {"data_1.zip", "failed", "download"},
                         {"extra_1.zip", "failed", "space"}};
    ASSERT_TRUE(store->Add(download, kNow, problem)) << problem;
    tally = store->Count(problem);
    EXPECT_EQ(tally["4.0.0"]["installations-failed:download"], 1) << "two packages, one of them";
    EXPECT_EQ(tally["4.0.0"]["installations-failed:space"], 4);
    EXPECT_EQ(tally["4.0.0"]["failed:download"], 2);
    EXPECT_EQ(store->CountByHour(kNow, problem)["4.0.0"][update_service::HourOf(kNow)].count(
                  "installations-failed:space"),
              0u)
        << "not per hour";
}

// Two instances on one store take the first reports of the same
// installations at the same moment: each installation counts once, and
// fails once.
TEST_P(OutcomeStoreTest, AnInstallationReportedToTwoInstancesAtOnceCountsOnce) {
    auto first = Open();
    auto second = Open();
    ASSERT_TRUE(first && second);
    constexpr int kInstallations = 200;
    constexpr int kNetworks = 10;
    std::barrier together(2);
    const auto reportAll = [&](update_service::OutcomeStore& store, const char* tickets,
                               bool failEven) {
        for (int i = 0; i < kInstallations; ++i) {
            auto report = Received("5.0.0", failEven && i % 2 == 0 ? "failed" : "installed");
            report.identity = {tickets + std::to_string(i), "installation-" + std::to_string(i),
                               ""};
            report.network = "network-" + std::to_string(i % kNetworks);
            together.arrive_and_wait();
            std::string problem;
            EXPECT_TRUE(store.Add(report, kNow, problem)) << problem;
        }
    };
    std::thread one([&] { reportAll(*first, "a", true); });
    std::thread other([&] { reportAll(*second, "b", false); });
    one.join();
    other.join();
    std::string problem;
    const auto count = first->CountReports("5.0.0", problem);
    EXPECT_TRUE(problem.empty()) << problem;
    EXPECT_EQ(count.reports, kInstallations);
    EXPECT_EQ(count.failed, kInstallations / 2);
    EXPECT_EQ(count.networks, kNetworks);
    EXPECT_EQ(count.failingNetworks, kNetworks / 2) << "the even ones, where every one fails";
    EXPECT_NEAR(count.failingShareSum, kNetworks / 2, 1e-9);
}

// An installation counts in the network it first reported a release from,
// wherever it reports from later; one without an id in the network of its
// report. After each report, the release's counts per network, which the
// report's Add returns too when it changed them.
TEST_P(OutcomeStoreTest, InstallationsAreCountedPerNetwork) {
    const auto store = Open();
    ASSERT_TRUE(store);
    const struct {
        const char* installation;
        const char* network;
        const char* outcome;
        update_service::InstallationCounts after;
    } reports[] = {
        {"a", "192.0.2.0/24", "installed", {1, 0, 1, 0, 0}},
        {"b", "192.0.2.0/24", "failed", {2, 1, 1, 1, 0.5}},
        {"a", "198.51.100.0/24", "failed", {2, 2, 1, 1, 1}},  // a stays in the first network
        {"c", "198.51.100.0/24", "installed", {3, 2, 2, 1, 1}},
        {"", "203.0.113.0/24", "failed", {4, 3, 3, 2, 2}},
        {"c", "198.51.100.0/24", "installed", {4, 3, 3, 2, 2}},  // again: nothing new
        {"b", "203.0.113.0/24", "failed", {4, 3, 3, 2, 2}},
        {"d", "198.51.100.0/24", "failed", {5, 4, 3, 3, 2.5}},
    };
    int step = 0;
    for (const auto& sent : reports) {
        auto report = Received("6.0.0", sent.outcome, "space");
        report.identity.installation = sent.installation;
        report.network = sent.network;
        std::string problem;
        const auto before = store->CountReports("6.0.0", problem);
        std::optional<update_service::InstallationCounts> after;
        ASSERT_TRUE(store->Add(report, kNow, problem, after)) << problem;
        const auto count = store->CountReports("6.0.0", problem);
        const bool changed = count.reports != before.reports || count.failed != before.failed;
        ASSERT_EQ(after.has_value(), changed) << "after report " << step;
        if (after) {
            EXPECT_EQ(after->reports, count.reports) << "after report " << step;
            EXPECT_EQ(after->failed, count.failed) << "after report " << step;
            EXPECT_EQ(after->networks, count.networks) << "after report " << step;
            EXPECT_EQ(after->failingNetworks, count.failingNetworks) << "after report " << step;
            EXPECT_DOUBLE_EQ(after->failingShareSum, count.failingShareSum)
                << "after report " << step;
        }
        EXPECT_EQ(count.reports, sent.after.reports) << "after report " << step;
        EXPECT_EQ(count.failed, sent.after.failed) << "after report " << step;
        EXPECT_EQ(count.networks, sent.after.networks) << "after report " << step;
        EXPECT_EQ(count.failingNetworks, sent.after.failingNetworks) << "after report " << step;
        EXPECT_NEAR(count.failingShareSum, sent.after.failingShareSum, 1e-9)
            << "after report " << step;
        ++step;
    }
}

// Reports that arrive at once go into the store together; they count as
// the same reports one by one would: installations that report twice among
// them (to two releases, too), a ticket replayed among them, reports without
// an id, several networks and hours.
TEST_P(OutcomeStoreTest, ReportsKeptTogetherCountAsOneByOne) {
    constexpr int kReports = 64;
    std::vector<update_service::ReceivedReport> reports;
    for (int t = 0; t < kReports; ++t) {
        const bool identified = t < 40;
        auto report = identified ? Received(t % 2 == 0 ? "7.1.0" : "7.0.0", "failed",
                                            t % 3 == 0 ? "space" : "download")
                                 : Received("7.1.0", t % 2 == 0 ? "installed" : "failed");
        if (identified) {
            report.identity.installation = "installation-" + std::to_string(t % 16);
            report.identity.ticket = "ticket-" + std::to_string(t);
        } else if (t % 8 == 0) {
            report.identity.ticket = "replayed";  // the same report, three times
        }
        // An installation's network is where it first reported from, and a
        // replay is the same report: the same network for each, so that
        // their order does not matter.
        report.network = "network-" + std::to_string(identified   ? t % 16 % 5
                                                     : t % 8 == 0 ? 0
                                                                  : t % 5);
        reports.push_back(report);
    }
    const auto received = [](int t) {
        return t % 8 == 0 ? kNow : kNow + (t % 3) * update_service::kHour;
    };

    auto together = Open();
    ASSERT_TRUE(together);
    std::barrier start(kReports);
    std::atomic<int> kept{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kReports; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            std::string problem;
            if (together->Add(reports[t], received(t), problem)) {
                ++kept;
            } else {
                EXPECT_EQ(problem, update_service::kTicketUsed);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(kept, kReports - 2) << "the replays";
    const auto batches = together->Batches();
    EXPECT_EQ(batches.works, static_cast<std::uint64_t>(kReports));
    EXPECT_LT(batches.batches, batches.works) << "some went together";

    testing_support::StoreUnderTest alone(GetParam());
    std::string problem;
    const auto oneByOne = alone.Open(problem);
    ASSERT_TRUE(oneByOne) << problem;
    for (int t = 0; t < kReports; ++t) {
        oneByOne->Add(reports[t], received(t), problem);
    }
    problem.clear();
    EXPECT_EQ(together->Count(problem), oneByOne->Count(problem));
    EXPECT_EQ(together->CountByHour(kNow, problem), oneByOne->CountByHour(kNow, problem));
    EXPECT_EQ(together->Fleet(problem), oneByOne->Fleet(problem));
    for (const char* release : {"7.0.0", "7.1.0"}) {
        ExpectSameCounts(together->CountReports(release, problem),
                         oneByOne->CountReports(release, problem), release);
    }
    EXPECT_TRUE(problem.empty()) << problem;
}

// Pruning forgets the reports, their packages and their tickets from before
// its bound, and the hourly counts from before the console's, step by step;
// the counts that the status, the console and the halts read stay, and a
// ticket still in the store is still refused.
TEST_P(OutcomeStoreTest, PruningForgetsOnlyWhatIsOld) {
    const auto store = Open();
    ASSERT_TRUE(store);
    constexpr std::int64_t kDay = 24 * update_service::kHour;
    constexpr int kOld = 2500;  // more than two steps
    std::string problem;
    for (int i = 0; i < kOld + 10; ++i) {
        const bool old = i < kOld;
        auto report = Received("8.0.0", i % 5 == 0 ? "failed" : "installed", "space");
        report.identity = {"ticket-" + std::to_string(i), "installation-" + std::to_string(i % 700),
                           ""};
        report.network = "network-" + std::to_string(i % 7);
        ASSERT_TRUE(store->Add(report, old ? kNow - 40 * kDay : kNow, problem)) << problem;
    }
    const auto tallyBefore = store->Count(problem);
    const auto countBefore = store->CountReports("8.0.0", problem);
    const auto fleetBefore = store->Fleet(problem);

    std::size_t removed = 0, total = 0;
    int steps = 0;
    do {
        ASSERT_TRUE(store->Prune(kNow - 30 * kDay, kNow - 15 * kDay, removed, problem)) << problem;
        EXPECT_LE(removed, update_service::OutcomeStore::kPruneStep);
        total += removed;
        ++steps;
    } while (removed > 0 && steps < 100);
    EXPECT_GE(steps, 6) << "in steps: reports, tickets, hours";
    EXPECT_EQ(place_.Number("SELECT COUNT(*) FROM reports"), 10);
    EXPECT_EQ(place_.Number("SELECT COUNT(*) FROM outcomes"), 10);
    EXPECT_EQ(place_.Number("SELECT COUNT(*) FROM tickets"), 10);
    EXPECT_EQ(place_.Number("SELECT COUNT(*) FROM hourly_counts WHERE hour < " +
                            std::to_string(kNow - 15 * kDay)),
              0);
    EXPECT_GT(place_.Number("SELECT COUNT(*) FROM hourly_counts"), 0) << "today's stay";
    EXPECT_EQ(store->Count(problem), tallyBefore);
    ExpectSameCounts(store->CountReports("8.0.0", problem), countBefore, "8.0.0");
    EXPECT_EQ(store->Fleet(problem), fleetBefore);
    EXPECT_EQ(place_.Number("SELECT COUNT(*) FROM installations"), 700);

    auto again = Received("8.0.0", "installed");
    again.identity = {"ticket-" + std::to_string(kOld + 1), "installation-1", ""};
    EXPECT_FALSE(store->Add(again, kNow, problem)) << "a ticket kept";
    EXPECT_EQ(problem, update_service::kTicketUsed);
    EXPECT_GT(total, static_cast<std::size_t>(kOld) * 2) << "reports, tickets and hours";
}

// A store from before networks were counted has its installations in one
// network, the unknown one, and counts on per network from there.
TEST_P(OutcomeStoreTest, AStoreFromBeforeNetworksHasItsInstallationsInOne) {
    std::string problem;
    {
        const auto older = Open();
        ASSERT_TRUE(older);
        for (const char* installation : {"a", "b", "c"}) {
            auto report = Received("2.1.0", installation[0] == 'a' ? "failed" : "installed");
            report.identity.installation = installation;
            ASSERT_TRUE(older->Add(report, kNow, problem)) << problem;
        }
    }
    ASSERT_TRUE(place_.Execute("DROP TABLE network_counts"));
    ASSERT_TRUE(place_.Execute("ALTER TABLE installations DROP COLUMN network"));
    for (const char* column : {"networks", "failing_networks", "share_sum"}) {
        ASSERT_TRUE(place_.Execute(std::string("ALTER TABLE report_counts DROP COLUMN ") + column));
    }

    const auto store = Open();
    ASSERT_TRUE(store) << problem;
    auto count = store->CountReports("2.1.0", problem);
    EXPECT_EQ(count.networks, 1);
    EXPECT_EQ(count.failingNetworks, 1);
    EXPECT_NEAR(count.failingShareSum, 1.0 / 3, 1e-9);
    auto report = Received("2.1.0", "failed", "space");
    report.identity.installation = "b";  // known, in the unknown network
    report.network = "192.0.2.0/24";
    ASSERT_TRUE(store->Add(report, kNow, problem)) << problem;
    report.identity.installation = "d";
    ASSERT_TRUE(store->Add(report, kNow, problem)) << problem;
    count = Open()->CountReports("2.1.0", problem);
    EXPECT_EQ(count.reports, 4);
    EXPECT_EQ(count.failed, 3);
    EXPECT_EQ(count.networks, 2);
    EXPECT_EQ(count.failingNetworks, 2);
    EXPECT_NEAR(count.failingShareSum, 2.0 / 3 + 1, 1e-9);
    EXPECT_TRUE(problem.empty()) << problem;
}

// Wrong tokens are counted in the store, so that every instance on it sees
// them: ten from one address through one instance keep it out of another,
// for an hour from the first of them.
TEST_P(OutcomeStoreTest, WrongTokensCountOnEveryInstanceOfTheStore) {
    auto first = Open();
    auto second = Open();
    ASSERT_TRUE(first && second);
    std::string problem;
    ASSERT_TRUE(first->AddFailedToken("192.0.2.1", kNow, kNow - 3600, problem)) << problem;
    ASSERT_TRUE(first->AddFailedToken("192.0.2.1", kNow + 1, kNow - 3599, problem)) << problem;
    EXPECT_EQ(second->FailedTokensSince("192.0.2.1", kNow - 1, problem),
              (std::vector<std::int64_t>{kNow, kNow + 1}));
    EXPECT_TRUE(second->FailedTokensSince("192.0.2.2", kNow - 1, problem).empty());
    // What the window left behind is forgotten with the next one.
    ASSERT_TRUE(second->AddFailedToken("192.0.2.3", kNow + 4000, kNow + 400, problem)) << problem;
    EXPECT_TRUE(first->FailedTokensSince("192.0.2.1", 0, problem).empty());

    update_service::TokenAttempts one(*first, 10);
    update_service::TokenAttempts other(*second, 10);
    std::int64_t retryAfter = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(other.MayTry("198.51.100.7", kNow + 5000 + i, &retryAfter)) << i;
        one.Failed("198.51.100.7", kNow + 5000 + i);
    }
    EXPECT_FALSE(other.MayTry("198.51.100.7", kNow + 5010, &retryAfter));
    EXPECT_EQ(retryAfter, 3590);
    EXPECT_TRUE(other.MayTry("198.51.100.8", kNow + 5010, &retryAfter)) << "another address";
    EXPECT_TRUE(other.MayTry("198.51.100.7", kNow + 5000 + 3600, &retryAfter)) << "an hour on";
}

TEST_P(OutcomeStoreTest, TextComesBackAsGiven) {
    const auto store = Open();
    ASSERT_TRUE(store);
    const std::string names[] = {"a,b", "{x}", "say \"hi\"", "back\\slash", "NULL", "", "ümlaut"};
    update_service::ReceivedReport report{"1.0.0", "3.0.0", {}, {}, {}};
    for (const auto& name : names) {
        report.packages.push_back({name, "failed", name});
    }
    std::string problem;
    ASSERT_TRUE(store->Add(report, kNow, problem)) << problem;
    ASSERT_TRUE(store->Add({"1.0.0", "3.0.0", {}, {}, {}}, kNow, problem)) << problem;
    ASSERT_TRUE(store->Halt("3.0.0", kNow, "2 of 2 \"failed\", more than 0 %", problem)) << problem;

    const auto tally = store->Count(problem).at("3.0.0");
    for (const auto& name : names) {
        EXPECT_EQ(tally.at("failed:" + (name.empty() ? std::string("other") : name)), 1) << name;
    }
    const auto reports = store->CountReports("3.0.0", problem);
    EXPECT_EQ(reports.reports, 2);
    EXPECT_EQ(reports.failed, 1);
    EXPECT_EQ(store->Halts(problem).at("3.0.0").why, "2 of 2 \"failed\", more than 0 %");
    EXPECT_EQ(store->Halts(problem).at("3.0.0").at, kNow);
    EXPECT_TRUE(problem.empty()) << problem;
}

// Offers add up across instances; the first halt of a release stays.
TEST_P(OutcomeStoreTest, OffersAddUpAndTheFirstHaltStays) {
    const auto first = Open();
    const auto second = Open();
    ASSERT_TRUE(first && second);
    std::string problem;
    ASSERT_TRUE(first->AddOffers({{"2.1.0", 3}, {"2.0.0", 1}}, kNow, problem)) << problem;
    ASSERT_TRUE(second->AddOffers({{"2.1.0", 4}}, kNow, problem)) << problem;
    ASSERT_TRUE(first->AddOffers({}, kNow, problem)) << problem;
    EXPECT_EQ(second->Offers(problem),
              (std::map<std::string, std::int64_t>{{"2.0.0", 1}, {"2.1.0", 7}}));

    ASSERT_TRUE(first->Halt("2.1.0", kNow, "first", problem)) << problem;
    ASSERT_TRUE(second->Halt("2.1.0", kNow + 1, "second", problem)) << problem;
    const auto halts = first->Halts(problem);
    ASSERT_EQ(halts.size(), 1u);
    EXPECT_EQ(halts.at("2.1.0").why, "first");
    EXPECT_EQ(halts.at("2.1.0").at, kNow);
    EXPECT_TRUE(problem.empty()) << problem;
}

// A store that a version before the running counts of reports made gets
// them from its reports when it is opened, and counts on from there.
TEST_P(OutcomeStoreTest, AnOlderStoreGetsItsReportsCounted) {
    std::string problem;
    {
        const auto older = Open();
        ASSERT_TRUE(older);
        ASSERT_TRUE(older->Add(Received("2.1.0", "failed", "space"), kNow, problem)) << problem;
        ASSERT_TRUE(older->Add(Received("2.1.0", "installed"), kNow, problem)) << problem;
        ASSERT_TRUE(older->Add(Received("2.0.0", "installed"), kNow, problem)) << problem;
    }
    ASSERT_TRUE(place_.Execute("DROP TABLE report_counts"));
    ASSERT_TRUE(place_.Execute("DROP TABLE totals"));
    ASSERT_TRUE(place_.Execute("DROP TABLE hourly_counts"));

    const auto store = Open();
    ASSERT_TRUE(store);
    auto count = store->CountReports("2.1.0", problem);
    EXPECT_EQ(count.reports, 2);
    EXPECT_EQ(count.failed, 1);
    ASSERT_TRUE(store->Add(Received("2.1.0", "failed", "download"), kNow, problem)) << problem;
    count = store->CountReports("2.1.0", problem);
    EXPECT_EQ(count.reports, 3);
    EXPECT_EQ(count.failed, 2);
    EXPECT_EQ(store->CountReports("2.0.0", problem).reports, 1);
    EXPECT_EQ(Open()->CountReports("2.1.0", problem).reports, 3) << "filled once only";
    using Counts = std::map<std::string, std::int64_t>;
    const Counts outcomes = {
        {"failed", 2}, {"failed:download", 1}, {"failed:space", 1}, {"installed", 1}};
    // The failing installations by reason count from now on: the reports
    // before kept no installations.
    Counts totals = outcomes;
    totals["installations-failed:download"] = 1;
    EXPECT_EQ(Open()->Count(problem).at("2.1.0"), totals);
    EXPECT_EQ(Open()->CountByHour(kNow, problem).at("2.1.0").at(update_service::HourOf(kNow)),
              outcomes);
    EXPECT_TRUE(problem.empty()) << problem;
}

// The counts per hour are those of the reports and offers of that hour, and
// add up to the totals (the failing installations by reason are kept in
// all only); an earlier hour than asked for is left out.
TEST_P(OutcomeStoreTest, CountsAreKeptPerHourAsTheyArrive) {
    const auto first = Open();
    const auto second = Open();
    ASSERT_TRUE(first && second);
    using update_service::HourOf;
    const std::int64_t hour = HourOf(kNow);
    std::string problem;
    auto delta = Received("2.1.0", "delta-applied");
    delta.deltaBytesSaved = 1000;
    ASSERT_TRUE(first->Add(delta, hour + 10, problem)) << problem;
    ASSERT_TRUE(second->Add(delta, hour + 3599, problem)) << problem;
    ASSERT_TRUE(first->Add(Received("2.1.0", "failed", "space"), hour + 3600, problem)) << problem;
    ASSERT_TRUE(first->Add(Received("2.1.0", "installed"), hour - 1, problem)) << problem;
    ASSERT_TRUE(second->AddOffers({{"2.1.0", 5}}, hour + 7200, problem)) << problem;

    const auto byHour = second->CountByHour(hour, problem).at("2.1.0");
    using Counts = std::map<std::string, std::int64_t>;
    EXPECT_EQ(byHour, (std::map<std::int64_t, Counts>{
                          {hour, {{"delta-applied", 2}, {"delta-bytes-saved", 2000}}},
                          {hour + 3600, {{"failed", 1}, {"failed:space", 1}}},
                          {hour + 7200, {{"offers", 5}}}}));
    EXPECT_EQ(first->Count(problem).at("2.1.0"), (Counts{{"delta-applied", 2},
                                                         {"delta-bytes-saved", 2000},
                                                         {"failed", 1},
                                                         {"failed:space", 1},
                                                         {"installations-failed:space", 1},
                                                         {"installed", 1}}));
    EXPECT_EQ(first->CountByHour(hour - 1, problem).at("2.1.0").size(), 4u);
    EXPECT_TRUE(problem.empty()) << problem;
}

// An installation is on the release once it installed whole, and stays on
// the version it came from when it failed, cancelled or was put back; one
// without an id is not in the fleet.
TEST_P(OutcomeStoreTest, TheFleetFollowsEachInstallationsLastReport) {
    const auto store = Open();
    ASSERT_TRUE(store);
    const auto from = [](const std::string& installation, const std::string& fromVersion,
                         const std::string& to, const std::string& outcome) {
        update_service::ReceivedReport report{
            fromVersion, to, {{"client.zip", outcome, ""}}, {}, {}};
        report.identity.installation = installation;
        return report;
    };
    const update_service::ReceivedReport reports[] = {
        from("aa", "1.0.0", "2.0.0", "installed"),     from("bb", "1.0.0", "2.0.0", "failed"),
        from("cc", "1.0.0", "2.0.0", "delta-applied"), from("aa", "2.0.0", "3.0.0", "reverted"),
        from("cc", "2.0.0", "3.0.0", "installed"),     from("cc", "2.0.0", "3.0.0", "installed"),
        from("", "1.0.0", "3.0.0", "installed"),       from("dd", "1.0.0", "3.0.0", "cancelled"),
    };
    std::string problem;
    for (const auto& report : reports) {
        ASSERT_TRUE(store->Add(report, kNow, problem)) << problem;
    }
    EXPECT_EQ(Open()->Fleet(problem),
              (std::map<std::string, std::int64_t>{{"1.0.0", 2}, {"2.0.0", 1}, {"3.0.0", 1}}));
    EXPECT_TRUE(problem.empty()) << problem;
}

// A session is found by its key, by any instance, until it expires or ends;
// the store keeps only a digest of the key.
TEST_P(OutcomeStoreTest, ASessionLastsUntilItExpiresOrEnds) {
    const auto first = Open();
    const auto second = Open();
    ASSERT_TRUE(first && second);
    std::string problem;
    ASSERT_TRUE(first->AddSession("key-one", "alice", kNow, kNow + 60, problem)) << problem;
    ASSERT_TRUE(first->AddSession("key-two", "bob", kNow, kNow + 60, problem)) << problem;
    EXPECT_EQ(second->FindSession("key-one", kNow, problem), "alice");
    EXPECT_EQ(second->FindSession("key-one", kNow + 60, problem), std::nullopt) << "expired";
    EXPECT_EQ(second->FindSession("key-three", kNow, problem), std::nullopt);
    ASSERT_TRUE(second->EndSession("key-one", problem)) << problem;
    EXPECT_EQ(first->FindSession("key-one", kNow, problem), std::nullopt) << "ended";
    EXPECT_EQ(first->FindSession("key-two", kNow, problem), "bob");
    ASSERT_TRUE(first->AddSession("key-three", "carol", kNow + 60, kNow + 120, problem));
    EXPECT_EQ(first->FindSession("key-two", kNow, problem), std::nullopt)
        << "forgotten once expired";
    ASSERT_TRUE(first->AddSession("key-two", "bob", kNow, kNow + 60, problem)) << problem;
    ASSERT_TRUE(place_.Execute("DELETE FROM console_sessions WHERE digest = 'key-two'"));
    EXPECT_EQ(first->FindSession("key-two", kNow, problem), "bob") << "the key is not kept";
    EXPECT_TRUE(problem.empty()) << problem;
}

INSTANTIATE_TEST_SUITE_P(Stores, OutcomeStoreTest, testing::Values("sqlite", "postgres"));

// A store made when the tables of installations had rowids is moved to
// tables kept in their key's order, with every row, and counts on.
TEST(SqliteOutcomeStoreTest, TablesOfInstallationsLoseTheirRowids) {
    testing_support::StoreUnderTest place("sqlite");
    std::string problem;
    {
        const auto older = place.Open(problem);
        ASSERT_TRUE(older) << problem;
    }
    ASSERT_TRUE(place.Execute(
        "DROP TABLE installations; DROP TABLE installed_versions;"
        "CREATE TABLE installations (release TEXT NOT NULL, installation TEXT NOT NULL,"
        " failed INTEGER NOT NULL, PRIMARY KEY (release, installation));"
        "CREATE TABLE installed_versions (installation TEXT PRIMARY KEY, version TEXT NOT NULL);"
        "INSERT INTO installations VALUES ('2.0.0', 'a', 0), ('2.0.0', 'b', 1);"
        "INSERT INTO installed_versions VALUES ('a', '2.0.0'), ('b', '1.0.0');"));
    const auto store = place.Open(problem);
    ASSERT_TRUE(store) << problem;
    EXPECT_EQ(place.Number("SELECT COUNT(*) FROM sqlite_master WHERE name IN"
                           " ('installations', 'installed_versions')"
                           " AND sql LIKE '%WITHOUT ROWID%'"),
              2);
    EXPECT_EQ(place.Number("SELECT COUNT(*) FROM installations WHERE network = ''"), 2);
    EXPECT_EQ(place.Number("SELECT failed FROM installations WHERE installation = 'b'"), 1);
    auto report = Received("2.0.0", "failed", "space");
    report.identity.installation = "a";
    ASSERT_TRUE(store->Add(report, kNow, problem)) << problem;
    EXPECT_EQ(place.Number("SELECT COUNT(*) FROM installations WHERE failed = 1"), 2)
        << "a known installation, failing now";
    EXPECT_EQ(place.Number("SELECT COUNT(*) FROM installed_versions"), 2);
}

TEST(SqliteOutcomeStoreTest, AStoreThatCannotBeOpenedSaysWhy) {
    std::string problem;
    EXPECT_FALSE(update_service::OpenSqliteStore("/nonexistent-folder/outcomes.sqlite", problem));
    EXPECT_NE(problem.find("/nonexistent-folder/outcomes.sqlite"), std::string::npos) << problem;
}

// The server ends the service's connection (a restart, a fail-over, an
// administrator): the next report is kept all the same.
TEST(PostgresOutcomeStoreTest, AConnectionTheServerEndedIsMadeAgain) {
    testing_support::StoreUnderTest place("postgres");
    std::string problem;
    const auto store = place.Open(problem);
    ASSERT_TRUE(store) << problem;
    ASSERT_TRUE(store->Add(Received("2.1.0", "installed"), kNow, problem)) << problem;

    std::unique_ptr<PGconn, decltype(&PQfinish)> administrator(
        PQconnectdb(place.connection().c_str()), PQfinish);
    std::unique_ptr<PGresult, decltype(&PQclear)> ended(
        PQexec(administrator.get(),
               "SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity"
               " WHERE datname = current_database() AND pid <> pg_backend_pid()"),
        PQclear);
    ASSERT_EQ(PQresultStatus(ended.get()), PGRES_TUPLES_OK) << PQerrorMessage(administrator.get());
    ASSERT_EQ(PQgetvalue(ended.get(), 0, 0),
              std::to_string(update_service::kDefaultPostgresConnections))
        << "every connection of the store";

    EXPECT_TRUE(store->Add(Received("2.1.0", "failed", "space"), kNow, problem)) << problem;
    EXPECT_EQ(store->CountReports("2.1.0", problem).reports, 2);
}

// A SQLite store moved into PostgreSQL reads the same there: counts,
// hours, fleet, halts, overrides, offers, sessions; a ticket taken before is
// still refused, an installation that reported before still counts once,
// and new reports go on from there. Into a database with outcomes, nothing
// moves.
TEST(PostgresOutcomeStoreTest, ASqliteStoreMovesIntoPostgresWhole) {
    testing_support::StoreUnderTest sqlite("sqlite"), postgres("postgres");
    std::string problem;
    {
        const auto store = sqlite.Open(problem);
        ASSERT_TRUE(store) << problem;
        for (int i = 0; i < 300; ++i) {
            auto report = Received(i % 3 == 0 ? "9.1.0" : "9.0.0",
                                   i % 7 == 0 ? "failed" : "installed", "tab\there \"quoted\"");
            report.identity = {"ticket-" + std::to_string(i),
                               "installation-" + std::to_string(i % 90), ""};
            report.network = "network-" + std::to_string(i % 90 % 6);
            ASSERT_TRUE(store->Add(report, kNow + i * 60, problem)) << problem;
        }
        ASSERT_TRUE(store->Halt("9.0.0", kNow, "failures over the rule\nsecond line", problem));
        update_service::RolloutOverride value;
        value.percent = 12.5;
        value.at = kNow;
        value.by = "ops";
        ASSERT_TRUE(store->SetOverride("9.1.0", value, problem)) << problem;
        ASSERT_TRUE(store->AddOffers({{"9.1.0", 40}}, kNow, problem)) << problem;
        ASSERT_TRUE(store->AddSession("key", "ops", kNow, kNow + 3600, problem)) << problem;
    }
    std::string said;
    ASSERT_TRUE(update_service::MoveSqliteStoreToPostgres(sqlite.SqliteFile(),
                                                          postgres.connection(), said, problem))
        << problem;
    EXPECT_NE(said.find("moved 300 reports"), std::string::npos) << said;

    const auto before = sqlite.Open(problem);
    const auto after = postgres.Open(problem);
    ASSERT_TRUE(before && after) << problem;
    EXPECT_EQ(after->Count(problem), before->Count(problem));
    EXPECT_EQ(after->CountByHour(0, problem), before->CountByHour(0, problem));
    EXPECT_EQ(after->Fleet(problem), before->Fleet(problem));
    EXPECT_EQ(after->Offers(problem), before->Offers(problem));
    EXPECT_EQ(after->Halts(problem).at("9.0.0").why, "failures over the rule\nsecond line");
    EXPECT_EQ(after->Overrides(problem).at("9.1.0").percent, 12.5);
    EXPECT_EQ(after->FindSession("key", kNow, problem), "ops");
    for (const char* release : {"9.0.0", "9.1.0"}) {
        ExpectSameCounts(after->CountReports(release, problem),
                         before->CountReports(release, problem), release);
    }
    auto replay = Received("9.0.0", "installed");
    replay.identity = {"ticket-5", "installation-5", ""};
    EXPECT_FALSE(after->Add(replay, kNow, problem));
    EXPECT_EQ(problem, update_service::kTicketUsed);
    replay.identity.ticket = "ticket-new";
    ASSERT_TRUE(after->Add(replay, kNow, problem)) << problem;
    EXPECT_EQ(after->CountReports("9.0.0", problem).reports,
              before->CountReports("9.0.0", problem).reports)
        << "a known installation";
    EXPECT_EQ(postgres.Number("SELECT MAX(id) FROM reports"), 301) << "numbered on";

    EXPECT_FALSE(update_service::MoveSqliteStoreToPostgres(sqlite.SqliteFile(),
                                                           postgres.connection(), said, problem));
    EXPECT_NE(problem.find("holds outcomes already"), std::string::npos) << problem;
    EXPECT_EQ(postgres.Number("SELECT COUNT(*) FROM reports"), 301);
}

// A server that cannot be reached is named, with libpq's reason, and the
// password in the connection string is not repeated.
TEST(PostgresOutcomeStoreTest, AServerThatCannotBeReachedSaysWhyWithoutThePassword) {
    std::string problem;
    EXPECT_FALSE(update_service::OpenPostgresStore(
        "host=127.0.0.1 port=1 user=service password=hunter2 connect_timeout=5", problem));
    EXPECT_NE(problem.find("127.0.0.1"), std::string::npos) << problem;
    EXPECT_EQ(problem.find("hunter2"), std::string::npos) << problem;

    problem.clear();
    EXPECT_FALSE(update_service::OpenPostgresStore(
        testing_support::StoreUnderTest::ServerConnection() + " dbname=no_such_database", problem));
    EXPECT_NE(problem.find("no_such_database"), std::string::npos) << problem;
}

// Instances started together on an empty database all get their tables.
TEST(PostgresOutcomeStoreTest, InstancesStartedTogetherAllOpen) {
    testing_support::StoreUnderTest place("postgres");
    constexpr int kInstances = 6;
    std::vector<std::unique_ptr<update_service::OutcomeStore>> stores(kInstances);
    std::vector<std::string> problems(kInstances);
    std::vector<std::thread> threads;
    for (int i = 0; i < kInstances; ++i) {
        threads.emplace_back([&, i] { stores[i] = place.Open(problems[i]); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kInstances; ++i) {
        EXPECT_TRUE(stores[i]) << problems[i];
    }
}

}  // namespace
