// A release that halts by itself: the rule, and the service that follows
// it across reports, restarts and instances.
#include "server/live/LiveService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "encoding/Digest.h"
#include "server/StoreUnderTest.h"
#include "server/live/ReleaseStatus.h"
#include "server/live/RolloutInForce.h"
#include "support/TestFiles.h"
#include "wire/Product.h"
#include "wire/UtcTime.h"

namespace {

// Midnight UTC on 2025-12-17, the time the status texts below spell out. Queries are stamped with
// it and judged at it, so no outcome here depends on the clock of the machine.
constexpr std::int64_t kNow = 1765929600;

// A release manager's percentage, from the console or the command line.
TEST(RolloutCommandTest, APercentageIsADecimalFrom0To100WithOneDecimalAtMost) {
    // The refused texts include ones a general number parser such as strtod would take:
    // hexadecimal, exponents, a sign, leading blanks, inf and nan. A null optional means refused,
    // which keeps a refusal apart from a valid 0.
    const struct {
        const char* text;
        std::optional<double> percent;
    } cases[] = {
        {"0", 0},
        {"5", 5},
        {"12.5", 12.5},
        {"100", 100},
        {"100.0", 100},
        {"007", 7},
        {"0x10", std::nullopt},
        {"1e2", std::nullopt},
        {"12.25", std::nullopt},
        {"100.1", std::nullopt},
        {"101", std::nullopt},
        {"-1", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"", std::nullopt},
        {".5", std::nullopt},
        {"5.", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"1000", std::nullopt},
        {"+5", std::nullopt},
        {"5,5", std::nullopt},
    };
    for (const auto& c : cases) {
        // An exact comparison of doubles is enough, since 0, 5, 7, 12.5 and 100 all have exact
        // binary forms. The quotes in the message make a blank or an empty text visible when a
        // case fails.
        EXPECT_EQ(update_service::ReadPercentage(c.text), c.percent) << "\"" << c.text << "\"";
    }
}

// The percentage is a strict limit and the number of reports an inclusive one: with 20 % of at
// least 10, 2 failures in 10 pass and 3 in 10 halt, while 9 in 9 are still too few to judge.
TEST(HaltRuleTest, MoreThanThePercentageOfAtLeastTheReportsHalts) {
    using Rule = update_service::Rollout::HaltRule;
    // In order: the percentage to exceed, the fewest installations that must have reported, the
    // fewest networks that must have failures, and whether networks are weighed alike instead of
    // counting installations.
    const Rule fifth{20, 10, 1, false};
    // With 0 % a single failure is already more than the limit, so 1 of 1 halts. Zero reports stay
    // below the minimum of 1 and do not halt.
    const Rule any{0, 1, 1, false};
    const Rule perNetwork{20, 10, 5, true};
    const struct {
        const char* story;
        Rule rule;
        // In order: installations reporting, those failing, networks reporting, networks with a
        // failure, and the sum over networks of the share failing in each. Ten networks with half
        // their installations failing add up to 5, and 5 of 10 is 50 %. The cases not weighed per
        // network give the first two only and leave the rest at their defaults.
        update_service::InstallationCounts counts;
        bool halts;
    } cases[] = {
        {"every report failed, but too few", fifth, {9, 9}, false},
        {"exactly the percentage", fifth, {10, 2}, false},
        {"over it", fifth, {10, 3}, true},
        {"under it, many reports", fifth, {1000, 199}, false},
        {"0 %: the first failure", any, {1, 1}, true},
        {"0 %: no failure", any, {5, 0}, false},
        {"no reports", any, {0, 0}, false},
        // Per network: one network weighs as much as any other.
        {"a thousand failing from one network", perNetwork, {1000, 1000, 1, 1, 1}, false},
        {"failing from fewer networks than asked", perNetwork, {40, 40, 4, 4, 4}, false},
        {"one failing in each of 20 networks", perNetwork, {20, 20, 20, 20, 20}, true},
        {"and a thousand installed from one more", perNetwork, {1020, 20, 21, 20, 20}, true},
        {"half of each of 10 networks, 20 % asked", perNetwork, {100, 50, 10, 10, 5}, true},
        {"the percentage within a rounding error", perNetwork, {50, 10, 10, 10, 2 + 1e-12}, false},
        {"5 failing networks among 100", perNetwork, {500, 25, 100, 5, 5}, false},
        {"too few installations", perNetwork, {9, 9, 9, 9, 9}, false},
    };
    for (const auto& c : cases) {
        // The sum of shares is a floating-point number, so it can land a hair above the limit. 2 +
        // 1e-12 of 10 networks must still count as exactly 20 % and not halt.
        EXPECT_EQ(c.rule.Exceeded(c.counts), c.halts) << c.story;
    }
}

// Builds the signed query of an updater running the given version. The signature has to match the
// key and secret that the services here are constructed with.
std::string Query(const std::string& version) {
    const std::string form = "appkey=key&client_id=" + std::string(product::kEdition) +
                             "&timestamp=" + std::to_string(kNow) + "&version=" + version;
    std::string sign;
    // The digest covers the form with the secret directly behind it. The secret itself is not
    // sent, and the sign field is added only afterwards because it cannot cover itself.
    Md5Hex(form + "secret", sign);
    return form + "&sign=" + sign;
}

// Against each kind of store.
class LiveServiceTest : public testing::TestWithParam<const char*> {
protected:
    // Writes the catalogue before any service exists, since Start loads it at once. A test that
    // wants another catalogue overwrites this file before it calls Start.
    void SetUp() override {
        std::filesystem::create_directories(folder_ / "packages");
        // The rule leaves out by_network, and the status text further down shows that networks are
        // then weighed alike. 2.0.0 has no rollout of its own, so it remains on offer when 2.1.0
        // is withheld.
        testing_support::WriteTextFile(folder_ / "catalogue.json", R"({"releases": [
            {"version": "2.1.0", "rollout": {"percent": 100,
                                             "halt_when": {"failed_percent": 20, "min_reports": 5,
                                                           "min_networks": 2}}},
            {"version": "2.0.0"}]})");
        std::string problem;
        store_ = place_.Open(problem);
        // A fatal failure here keeps the test body from running, so the tests can use store_
        // without checking it for null.
        ASSERT_TRUE(store_) << problem;
    }
    // Each call makes a separate instance with its own view of the catalogue, all on the one store
    // of the fixture. A second call therefore stands for a restart as well as for a second server
    // running beside the first.
    std::unique_ptr<update_service::LiveService> Start() {
        auto service = std::make_unique<update_service::LiveService>(
            update_service::CatalogueFiles{folder_ / "catalogue.json", folder_ / "packages", ""},
            std::map<std::string, std::string>{{"key", "secret"}}, 300, "https://host", *store_);
        EXPECT_EQ(service->Load(), std::nullopt);
        // As the service does at start: the halts the store keeps.
        std::string problem;
        // Load alone takes in the catalogue. Without this step a new instance would not yet know
        // of halts and overrides that were stored before it started.
        EXPECT_TRUE(service->RefreshHalts(problem)) << problem;
        return service;
    }
    // Returns the version an updater at 1.0.0 is offered now. That is older than the releases in
    // the catalogues here, so the answer depends on rollouts and halts alone.
    std::string Offered(const update_service::LiveService& service) {
        update_service::QueryTraits traits;
        // A fixed bucket puts the same machine in front of the rollout each time. It is included
        // at 100 % and left out at 0 %.
        traits.bucket = 0;
        return service.Current()->Update(Query("1.0.0"), kNow, traits).offered;
    }
    // A report about 2.1.0 of one package, with its outcome, from network.
    void Report(const std::string& outcome, const std::string& network) {
        std::string problem;
        update_service::ReceivedReport report{
            "1.0.0", "2.1.0", {{"client_1.zip", outcome, ""}}, {}, {}};
        report.network = network;
        // A fatal assertion in a helper leaves only the helper, so the calling test goes on after
        // a failure here.
        ASSERT_TRUE(store_->Add(report, kNow, problem)) << problem;
    }

    // As a report does once it is kept: the service judges its release by
    // the counts the store holds.
    std::optional<std::string> Judge(update_service::LiveService& service,
                                     const std::string& release) {
        std::string problem;
        // The counts are read afresh for each judgement, so they include reports added by way of
        // other instances too.
        const auto counts = store_->CountReports(release, problem);
        EXPECT_TRUE(problem.empty()) << problem;
        return service.Judge(release, counts, kNow);
    }

    testing_support::ScopedDirectory folder_{"live-service"};
    testing_support::StoreUnderTest place_{GetParam()};
    // Declared last and so destroyed first, while the place it was opened from and the folder
    // still exist.
    std::unique_ptr<update_service::OutcomeStore> store_;
};

TEST_P(LiveServiceTest, AReleaseHaltsWhenItsFailuresPassTheRuleAndStaysHalted) {
    const auto service = Start();
    // One failing network and four good ones reach the minimum of 5 installations, but they give 1
    // of 5, exactly 20 %, and one failing network where the rule asks for two.
    Report("failed", "192.0.2.0/24");
    for (int i = 0; i < 4; ++i) {
        Report("installed", "198.51.100." + std::to_string(i) + ".0/24");
    }
    EXPECT_EQ(Judge(*service, "2.1.0"), std::nullopt)
        << "1 of 5 networks is not more than 20 %, nor 2 networks";

    // A second failure in the same network leaves that network's share at 1, so the weighed figure
    // stays at 1 of 5. Counted by installation it would be 2 of 6, or 33.3 %, and past the
    // percentage.
    Report("failed", "192.0.2.0/24");
    EXPECT_EQ(Judge(*service, "2.1.0"), std::nullopt) << "still one failing network";
    EXPECT_EQ(Offered(*service), "2.1.0");

    // Put back after its first start crashed: a failure too.
    Report("reverted", "203.0.113.0/24");
    // Two networks now fail completely: (1 + 1) of 6 is 33.3 %. The plain share, 3 of 7, would be
    // 42.9 %, so the text also shows which of the two figures decided.
    EXPECT_EQ(Judge(*service, "2.1.0"),
              "release 2.1.0 halted by itself: 3 of 7 installations, in 2 of 6 networks, report a "
              "failed package or a failed first start: 33.3 % weighed per network, more than 20 %");
    EXPECT_EQ(Offered(*service), "2.0.0") << "nobody new gets it; the release before instead";
    // The rule is still exceeded, but only the first judgement returns a text. A caller that
    // announces what it gets back therefore announces a halt once.
    EXPECT_EQ(Judge(*service, "2.1.0"), std::nullopt) << "halted once";

    // A restart, or another instance on the same store, keeps the halt, and
    // so does a reload of the catalogue.
    const auto restarted = Start();
    EXPECT_EQ(Offered(*restarted), "2.0.0");
    // The file on disk still gives 2.1.0 at 100 % with no halt in it. Load must put the known halt
    // back on top of what it reads, or the release would go out again.
    EXPECT_EQ(service->Load(), std::nullopt);
    EXPECT_EQ(Offered(*service), "2.0.0");
    std::string problem;
    EXPECT_EQ(store_->Halts(problem).count("2.1.0"), 1u);
    // The vendor reads when and why.
    const auto releases =
        update_service::StatusOf(restarted->CurrentCatalogue(), *store_, kNow, problem);
    // Releases come in catalogue order, so the first is 2.1.0. The status is taken from the
    // restarted instance, which did not judge the release itself, so the time and reason must have
    // come through the store.
    EXPECT_EQ(releases.at(0).rollout,
              "halted by itself at 100 %, at " + FormatUtcTime(kNow) +
                  ": 3 of 7 installations, in 2 of 6 networks, report a failed package or a "
                  "failed first start: 33.3 % weighed per network, more than 20 %");
}

// What the vendor reads: per release its rollout, offers and outcomes,
// counted across restarts; a release the catalogue dropped still shows.
TEST_P(LiveServiceTest, StatusTellsEachReleasesRolloutAndOutcomes) {
    const auto service = Start();
    for (int i = 0; i < 3; ++i) {
        // Asking for an update does not count as an offer by itself; CountOffer does that. Three
        // calls give the 3 offers in the text below.
        service->CountOffer(Offered(*service));
    }
    std::string problem;
    // Offers are gathered in the service until they are flushed. StatusOf reads them from the
    // store, so without this step it would show none.
    ASSERT_TRUE(service->FlushOffers(kNow, problem)) << problem;
    // Installs are counted per package and installations per report. For 2.1.0, installed,
    // delta-applied and delta-fell-back make 3 installs, while the four reports make 4
    // installations. Two of those count as failing, the failed one and the reverted one, hence
    // 50.0 %. No report names a network, and together they count as one.
    const update_service::ReceivedReport reports[] = {
        {"1.0.0",
         "2.1.0",
         {{"client_1.zip", "installed", ""}, {"data_1.zip", "delta-applied", ""}},
         {},
         {}},
        {"1.0.0", "2.1.0", {{"client_1.zip", "delta-fell-back", ""}}, {}, {}},
        {"1.0.0",
         "2.1.0",
         {{"client_1.zip", "failed", "space"}, {"data_1.zip", "cancelled", ""}},
         {},
         {}},
        {"1.0.0", "2.1.0", {{"client_1.zip", "reverted", "crash-c0000005"}}, {}, {}},
        {"0.9.0", "1.5.0", {{"client_1.zip", "failed", "download"}}, {}, {}},
    };
    for (const auto& report : reports) {
        ASSERT_TRUE(store_->Add(report, kNow, problem)) << problem;
    }
    const auto releases =
        update_service::StatusOf(service->CurrentCatalogue(), *store_, kNow, problem);
    EXPECT_TRUE(problem.empty()) << problem;
    // The whole text is compared, so order matters as well: catalogue releases first, then those
    // known only from reports. Only 2.1.0 has a halt rule line, as the other two have no rule. A
    // revert counts as a failing installation but is not listed among the failures by reason.
    EXPECT_EQ(update_service::StatusText(releases),
              "release 2.1.0: 100 %\n"
              "  offers 3, installs 3 (delta fallbacks 1), cancels 1, reverts 1\n"
              "  failures: space 1\n"
              "  installations failing, by reason: space 1\n"
              "  installations reporting 4, 2 of them a failure\n"
              "  networks reporting 1, 1 of them with a failure\n"
              "  halt rule: more than 20 % of installations failing, each network weighed alike, "
              "in 2 networks or more, of 5 installations or more; failing now 50.0 %\n"
              "  deltas saved 0 bytes\n"
              "release 2.0.0: 100 %\n"
              "  offers 0, installs 0 (delta fallbacks 0), cancels 0, reverts 0\n"
              "  failures: none\n"
              "  installations failing, by reason: none\n"
              "  installations reporting 0, 0 of them a failure\n"
              "  networks reporting 0, 0 of them with a failure\n"
              "  deltas saved 0 bytes\n"
              "release 1.5.0: not in the catalogue\n"
              "  offers 0, installs 0 (delta fallbacks 0), cancels 0, reverts 0\n"
              "  failures: download 1\n"
              "  installations failing, by reason: download 1\n"
              "  installations reporting 1, 1 of them a failure\n"
              "  networks reporting 1, 1 of them with a failure\n"
              "  deltas saved 0 bytes\n");
    const std::string json = update_service::StatusJson(releases);
    EXPECT_NE(json.find("\"delta_fallbacks\" : 1"), std::string::npos) << json;
    EXPECT_NE(json.find("\"space\" : 1"), std::string::npos) << json;
    EXPECT_NE(json.find("\"reverts\" : 1"), std::string::npos) << json;
}

// A catalogue with a halting rule on 2.1.0 and 2.2.0, rolled out to percent.
std::string HaltingCatalogue(int percent) {
    // 0 % of at least 1 report, not weighed by network: a single failed report is enough to halt,
    // so each thread below needs just one.
    const std::string rollout =
        "{\"percent\": " + std::to_string(percent) +
        ", \"halt_when\": {\"failed_percent\": 0, \"min_reports\": 1, \"by_network\": false}}";
    return R"({"releases": [{"version": "2.2.0", "rollout": )" + rollout +
           R"(}, {"version": "2.1.0", "rollout": )" + rollout + R"(}, {"version": "2.0.0"}]})";
}

// Reloads every few milliseconds while reports drive two halts at once:
// neither undoes the other, and both halts stay in force.
TEST_P(LiveServiceTest, ReloadsAndHaltsNeverUndoEachOther) {
    // Has to come before Start, which loads whatever catalogue is on disk at that moment.
    testing_support::WriteTextFile(folder_ / "catalogue.json", HaltingCatalogue(100));
    const auto service = Start();
    // Written by the test's thread and read by the reloading one, hence atomic.
    std::atomic<bool> judged{false};
    std::thread reloads([&] {
        // Goes on until both judgements are done, and for at least 20 rounds. If the halts come
        // early, the remaining reloads still run after them and could undo them.
        for (int i = 0; !judged || i < 20; ++i) {
            const std::string next = folder_ / "catalogue.json.next";
            // The percentage alternates between 90 and 100, so each reload brings a real change to
            // apply next to the halts.
            testing_support::WriteTextFile(next, HaltingCatalogue(i % 2 == 0 ? 90 : 100));
            // The new text is written under another name and then renamed over the catalogue, so
            // Load finds either the old file or the new one and not a half-written one.
            std::filesystem::rename(next, folder_ / "catalogue.json");
            EXPECT_EQ(service->Load(), std::nullopt);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    std::vector<std::thread> judges;
    for (const char* release : {"2.1.0", "2.2.0"}) {
        // The release is captured by value because the loop variable is gone by the time the
        // thread may run. The rest is captured by reference and outlives the threads, which are
        // joined below.
        judges.emplace_back([&, release] {
            std::string problem;
            const update_service::ReceivedReport report{
                "1.0.0", release, {{"client_1.zip", "failed", "space"}}, {}, {}};
            EXPECT_TRUE(store_->Add(report, kNow, problem)) << problem;
            // Each thread must get the text of its own halt. A reload or the other halt happening
            // at the same moment must not swallow it.
            EXPECT_TRUE(Judge(*service, release)) << release;
        });
    }
    for (auto& judge : judges) {
        judge.join();
    }
    // Set only once both judges are joined, so reloads overlap all of their work. The reloading
    // thread would not end without it, and it must be joined before its thread object is
    // destroyed.
    judged = true;
    reloads.join();
    EXPECT_EQ(Offered(*service), "2.0.0") << "a reload undid a halt";
    // The offer alone shows that neither release reaches one updater. This checks the flag on each
    // release, so a halt lost on 2.1.0 or 2.2.0 is named.
    for (const auto& release : service->CurrentCatalogue().releases) {
        EXPECT_EQ(release.rollout.halted, release.version != "2.0.0") << release.version;
    }
}

// Another instance's halt reaches this one through the store.
TEST_P(LiveServiceTest, AHaltByAnotherInstanceIsTakenFromTheStore) {
    testing_support::WriteTextFile(folder_ / "catalogue.json", HaltingCatalogue(100));
    const auto here = Start();
    const auto there = Start();
    std::string problem;
    ASSERT_TRUE(
        store_->Add({"1.0.0", "2.2.0", {{"client_1.zip", "failed", ""}}, {}, {}}, kNow, problem));
    // The halt is made by the other instance and goes into the store. This one still holds its
    // earlier view.
    ASSERT_TRUE(Judge(*there, "2.2.0"));
    EXPECT_EQ(Offered(*here), "2.2.0") << "not before it asks the store";
    ASSERT_TRUE(here->RefreshHalts(problem)) << problem;
    // Only 2.2.0 had a failure, so the offer falls back by one release and not to 2.0.0.
    EXPECT_EQ(Offered(*here), "2.1.0");
}

// A release manager's halt, resume and percentage, set in the store by one
// instance (or the terminal), reach every instance on it: after a halt an
// updater is offered the release before; a resume gives the release back to
// the same machines, also after the service halted it by itself, and its
// rule then leaves it alone; status says who did what, and when.
TEST_P(LiveServiceTest, OverridesInTheStoreReachEveryInstance) {
    const auto here = Start();
    const auto there = Start();
    std::string problem;
    // Stores one override for 2.1.0 and lets both instances read it. Each call replaces the
    // earlier override as a whole: setting 0 % after a resume leaves no trace of the resume in the
    // status.
    const auto set = [&](update_service::RolloutOverride::Halt halt,
                         std::optional<double> percent) {
        update_service::RolloutOverride value;
        value.halt = halt;
        // No percentage here means that the one in the catalogue, 100, stays in force.
        value.percent = percent;
        value.at = kNow;
        value.by = "alice";
        ASSERT_TRUE(store_->SetOverride("2.1.0", value, problem)) << problem;
        ASSERT_TRUE(here->RefreshHalts(problem)) << problem;
        ASSERT_TRUE(there->RefreshHalts(problem)) << problem;
    };
    const auto rollout = [&] {
        const auto releases =
            update_service::StatusOf(here->CurrentCatalogue(), *store_, kNow, problem);
        // An empty status gives an empty string, so the comparison fails with a readable message
        // instead of reading past the end.
        return releases.empty() ? std::string() : releases[0].rollout;
    };
    using Halt = update_service::RolloutOverride::Halt;

    set(Halt::Halted, std::nullopt);
    EXPECT_EQ(Offered(*here), "2.0.0");
    EXPECT_EQ(Offered(*there), "2.0.0");
    EXPECT_EQ(rollout(), "halted by hand at 100 %, by alice at 2025-12-17T00:00:00Z");

    set(Halt::Resumed, std::nullopt);
    EXPECT_EQ(Offered(*there), "2.1.0");
    EXPECT_EQ(rollout(), "100 %, resumed by hand by alice at 2025-12-17T00:00:00Z");

    set(Halt::None, 0);
    EXPECT_EQ(Offered(*here), "2.0.0") << "0 %: nobody new";
    EXPECT_EQ(rollout(), "0 %, set by hand by alice at 2025-12-17T00:00:00Z");

    // Halted by itself, then resumed: its rule no longer halts it.
    set(Halt::None, 100);
    // Six failures from six networks pass each part of the rule: 6 installations where 5 are
    // needed, 6 failing networks where 2 are needed, and 100 % against 20 %.
    for (int i = 0; i < 6; ++i) {
        Report("failed", "192.0.2." + std::to_string(i) + "/32");
    }
    ASSERT_TRUE(Judge(*here, "2.1.0"));
    EXPECT_EQ(Offered(*here), "2.0.0");
    set(Halt::Resumed, 100);
    EXPECT_EQ(Offered(*here), "2.1.0");
    // A seventh failing network keeps the rule exceeded. That Judge still returns nothing is
    // therefore due to the resume and not to the counts.
    Report("failed", "192.0.2.6/32");
    EXPECT_EQ(Judge(*here, "2.1.0"), std::nullopt);
    EXPECT_EQ(Offered(*here), "2.1.0");
}

// Runs each test of the fixture once per name. The name reaches the fixture through GetParam and
// picks the store that is opened.
INSTANTIATE_TEST_SUITE_P(Stores, LiveServiceTest, testing::Values("sqlite", "postgres"));

// A store that never answers: what a stopped or silent database looks like
// to the service.
class UnreachableStore : public update_service::OutcomeStore {
public:
    bool Add(const update_service::ReceivedReport&, std::int64_t, std::string& problem,
             std::optional<ReportCount>&) override {
        return Refuse(problem);
    }
    Tally Count(std::string& problem) override {
        Refuse(problem);
        return {};
    }
    ReportCount CountReports(const std::string&, std::string& problem) override {
        Refuse(problem);
        return {};
    }
    bool Halt(const std::string&, std::int64_t, const std::string&, std::string& problem) override {
        return Refuse(problem);
    }
    std::map<std::string, update_service::SelfHalt> Halts(std::string& problem) override {
        Refuse(problem);
        return {};
    }
    bool SetOverride(const std::string&, const update_service::RolloutOverride&,
                     std::string& problem) override {
        return Refuse(problem);
    }
    std::map<std::string, update_service::RolloutOverride> Overrides(
        std::string& problem) override {
        Refuse(problem);
        return {};
    }
    bool AddOffers(const std::map<std::string, std::int64_t>&, std::int64_t,
                   std::string& problem) override {
        return Refuse(problem);
    }
    std::map<std::string, std::int64_t> Offers(std::string& problem) override {
        Refuse(problem);
        return {};
    }
    HourlyTally CountByHour(std::int64_t, std::string& problem) override {
        Refuse(problem);
        return {};
    }
    std::map<std::string, std::int64_t> Fleet(std::string& problem) override {
        Refuse(problem);
        return {};
    }
    bool AddSession(const std::string&, const std::string&, std::int64_t, std::int64_t,
                    std::string& problem) override {
        return Refuse(problem);
    }
    // An empty optional is also what a lookup without a match would give, so a caller has to read
    // problem before it takes the session as missing.
    std::optional<std::string> FindSession(const std::string&, std::int64_t,
                                           std::string& problem) override {
        Refuse(problem);
        return std::nullopt;
    }
    bool EndSession(const std::string&, std::string& problem) override { return Refuse(problem); }
    bool Prune(std::int64_t, std::int64_t, std::size_t&, std::string& problem) override {
        return Refuse(problem);
    }
    bool AddFailedToken(const std::string&, std::int64_t, std::int64_t,
                        std::string& problem) override {
        return Refuse(problem);
    }
    std::vector<std::int64_t> FailedTokensSince(const std::string&, std::int64_t,
                                                std::string& problem) override {
        Refuse(problem);
        return {};
    }

private:
    // The one place that sets the text, which the test below expects back from the service word
    // for word.
    static bool Refuse(std::string& problem) {
        problem = "no connection to the server";
        return false;
    }
};

// The vendor's halt in the catalogue is in force whatever the store does.
TEST(LiveServiceWithoutStoreTest, ACatalogueChangeNeverWaitsForTheStore) {
    testing_support::ScopedDirectory folder("live-service-without-store");
    std::filesystem::create_directories(folder / "packages");
    // Declared before the service that is given it, so it is destroyed after that service.
    UnreachableStore store;
    update_service::LiveService service(
        update_service::CatalogueFiles{folder / "catalogue.json", folder / "packages", ""},
        {{"key", "secret"}}, 300, "https://host", store);
    testing_support::WriteTextFile(folder / "catalogue.json",
                                   R"({"releases": [{"version": "2.1.0"}, {"version": "2.0.0"}]})");
    // Load succeeds although the store has answered nothing, so a catalogue can be taken in
    // without it.
    ASSERT_EQ(service.Load(), std::nullopt);
    // The percentage stays at 100, so only the halted flag can take 2.1.0 off offer.
    testing_support::WriteTextFile(
        folder / "catalogue.json",
        R"({"releases": [{"version": "2.1.0", "rollout": {"percent": 100, "halted": true}},
                         {"version": "2.0.0"}]})");
    EXPECT_EQ(service.Load(), std::nullopt);
    update_service::QueryTraits traits;
    traits.bucket = 0;
    EXPECT_EQ(service.Current()->Update(Query("1.0.0"), kNow, traits).offered, "2.0.0");
    std::string problem;
    // Only the step that needs the store fails, and it passes on the store's own text. The
    // vendor's halt was already in force before it was tried.
    EXPECT_FALSE(service.RefreshHalts(problem));
    EXPECT_EQ(problem, "no connection to the server");
}

}  // namespace
