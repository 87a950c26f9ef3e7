// The reference service's choice of a release (rollouts, pins) and between
// a version's full packages and its delta chain.
#include "server/answers/UpdateService.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "encoding/Digest.h"
#include "record/UpdatePolicy.h"
#include "wire/Product.h"

namespace {

constexpr std::int64_t kNow = 1765929600;

// Builds the query by hand instead of through the updater's code. The sign is the MD5 of the form
// followed by the secret, and the secret itself is not sent. The key and the secret have to match
// the pair that the tests give the service, and the fields stay in this order because the sign
// covers the text as it stands.
std::string SignedQuery(const std::string& version) {
    const std::string form = "appkey=key&timestamp=" + std::to_string(kNow) +
                             "&version=" + version + "&client_id=" + product::kEdition;
    std::string sign;
    Md5Hex(form + "secret", sign);
    return form + "&sign=" + sign;
}

// A chain is sent only when the updater accepts deltas, every size in it is known, and its sum is
// below that of the whole packages. The second half checks the same sums as savings.
TEST(UpdateServiceTest, SendsADeltaChainOnlyWhenAskedAndSmaller) {
    std::string problem;
    auto catalogue = update_service::ParseCatalogue(
        R"({"latest_version": "3.0.0", "notice": "",
            "packages": {"2.0.0": ["full_1.zip"]}, "default": ["full_1.zip", "client_1.zip"],
            "deltas": {"1.0.0": ["d1_1.zip", "d2_1.zip"], "2.0.0": ["big_1.zip"],
                       "1.5.0": ["unknown_1.zip"]}})",
        problem);
    ASSERT_TRUE(catalogue) << problem;
    // full_1.zip is listed twice but counted once: two whole packages and four deltas make six.
    EXPECT_EQ(update_service::PackageFiles(*catalogue).size(), 6u);
    // The sizes are filled in by hand, as the JSON does not carry them. unknown_1.zip gets none,
    // which leaves the chain of 1.5.0 without a known size.
    catalogue->sizes = {{"full_1.zip", 1000},
                        {"client_1.zip", 500},
                        {"d1_1.zip", 100},
                        {"d2_1.zip", 50},
                        {"big_1.zip", 1000}};
    const update_service::UpdateService service(std::move(*catalogue), {{"key", "secret"}}, 300,
                                                "https://host");
    struct Row {
        const char* version;
        bool acceptsDeltas;
        const char* sections;
    };
    // 1.0.0 has no packages of its own and would get the default, 1000 + 500 = 1500 bytes, against
    // a chain of 100 + 50 = 150. For 2.0.0 both ways are 1000 bytes, and a tie goes to the whole
    // package. 1.5.0 has a chain of unknown size and 0.9.0 has none, so both get the default.
    const Row rows[] = {
        {"1.0.0", true, R"("https://host/update/d1_1.zip;https://host/update/d2_1.zip")"},
        {"1.0.0", false, R"("https://host/update/full_1.zip;https://host/update/client_1.zip")"},
        {"2.0.0", true, R"("https://host/update/full_1.zip")"},  // the chain is not smaller
        {"1.5.0", true, R"("https://host/update/full_1.zip;https://host/update/client_1.zip")"},
        {"0.9.0", true, R"("https://host/update/full_1.zip;https://host/update/client_1.zip")"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.version) + (row.acceptsDeltas ? " with" : " without"));
        update_service::QueryTraits traits;
        traits.acceptsDeltas = row.acceptsDeltas;
        const auto outcome = service.Update(SignedQuery(row.version), kNow, traits);
        EXPECT_EQ(outcome.code, 0);
        // The expected text includes both quotes, so a list with a file more or less does not
        // match.
        EXPECT_NE(outcome.answer.find(std::string("\"sections\":") + row.sections),
                  std::string::npos)
            << outcome.answer;
    }

    // What a report's chain saved: the whole packages less the chain, only
    // when all of it applied.
    using Package = update_service::ReceivedReport::Package;
    // Both deltas of the 1.0.0 chain applied. In fellBack the second one did not, and then nothing
    // counts as saved, not even the first delta's share.
    const Package applied[] = {{"d1_1.zip", "delta-applied", ""},
                               {"d2_1.zip", "delta-applied", ""}};
    const Package fellBack[] = {{"d1_1.zip", "delta-applied", ""},
                                {"d2_1.zip", "delta-fell-back", ""}};
    const struct {
        const char* from;
        std::vector<Package> packages;
        std::uint64_t saved;
    } reports[] = {
        {"1.0.0", {std::begin(applied), std::end(applied)}, 1500 - 150},
        {"1.0.0", {std::begin(fellBack), std::end(fellBack)}, 0},
        {"1.0.0", {{"full_1.zip", "installed", ""}}, 0},
        {"1.5.0", {{"unknown_1.zip", "delta-applied", ""}}, 0},  // of unknown size
        {"0.9.0", {{"d1_1.zip", "delta-applied", ""}}, 0},       // no chain of its own
    };
    for (const auto& report : reports) {
        EXPECT_EQ(service.DeltaBytesSaved({report.from, "3.0.0", report.packages, {}, {}}),
                  report.saved)
            << report.from;
    }
}

TEST(UpdateServiceTest, RefusesDeltasThatAreNotListsOfFiles) {
    // Three wrong shapes: deltas that are no object, a version whose value is a string instead of
    // a list, and a list that holds a number.
    for (const char* deltas : {R"("x")", R"({"1.0.0": "a.zip"})", R"({"1.0.0": [1]})"}) {
        std::string problem;
        EXPECT_FALSE(update_service::ParseCatalogue(
            std::string(R"({"latest_version": "2", "deltas": )") + deltas + "}", problem));
        EXPECT_NE(problem.find("deltas"), std::string::npos);
    }
}

// kNow is 2025-12-17T00:00:00Z; the waves of 2.0.5 lie around it.
constexpr char kRollouts[] = R"({"notice": "", "releases": [
    {"version": "2.3.0", "default": ["c_23.zip"], "rollout": {"percent": 100, "halted": true}},
    {"version": "2.2.0", "default": ["c_22.zip"], "rollout": {"percent": 0}},
    {"version": "2.1.0", "default": ["c_21.zip"], "rollout": {"percent": 50}},
    {"version": "2.0.5", "default": ["c_205.zip"],
     "rollout": {"waves": [{"from": "2025-12-16T00:00:00Z", "percent": 0.1},
                           {"from": "2025-12-17T00:00:00Z", "percent": 20},
                           {"from": "2025-12-18T00:00:00Z", "percent": 100}]}},
    {"version": "1.9.0", "default": ["c_19.zip"]}]})";

// Parses the catalogue anew on each call, so two services made here share no state. The check is
// an EXPECT because gtest's ASSERT macros work only in functions that return void.
update_service::UpdateService RolloutService() {
    std::string problem;
    auto catalogue = update_service::ParseCatalogue(kRollouts, problem);
    EXPECT_TRUE(catalogue) << problem;
    return update_service::UpdateService(std::move(*catalogue), {{"key", "secret"}}, 300,
                                         "https://host");
}

// The version an answer offers (its last_version) and its sections.
std::pair<std::string, std::string> Offer(const update_service::Outcome& outcome) {
    // Cuts a string field out of the JSON answer without parsing it. The value starts name.size()
    // + 4 characters on, past the two quotes round the name, the colon and the opening quote: 12
    // for "sections". It ends at the next quote, so this suits only values without escaped quotes.
    // A missing field gives "?", which tells it apart from an empty one.
    const auto field = [&](const std::string& name) {
        const auto at = outcome.answer.find("\"" + name + "\":\"");
        if (at == std::string::npos) {
            return std::string("?");
        }
        const auto start = at + name.size() + 4;
        return outcome.answer.substr(start, outcome.answer.find('"', start) - start);
    };
    return {field("last_version"), field("sections")};
}

TEST(RolloutTest, EachPlaceGetsTheNewestReleaseThatReachesIt) {
    const auto service = RolloutService();
    struct Row {
        const char* story;
        // The updater's place among the thousand, from 0 to 999; nullopt when it sends none.
        std::optional<int> bucket;
        const char* installed;
        const char* prefix;
        const char* offered;  // empty: nothing to fetch
        const char* package;
    };
    // Releases are tried from the newest down. 2.3.0 is halted and 2.2.0 is at 0 %, so without a
    // pin the first that can reach anyone is 2.1.0, at 50 %: places 0 to 499. From 500 on the
    // choice passes 2.0.5 as well, whose 20 % covers 0 to 199, and ends at 1.9.0, which has no
    // rollout. The wave that begins exactly at kNow already counts. A pin narrows the choice and
    // never widens it: place 200 gets nothing rather than 1.9.0.
    const Row rows[] = {
        {"inside the 50 %", 0, "1.0.0", "", "2.1.0", "c_21.zip"},
        {"the last place inside it", 499, "1.0.0", "", "2.1.0", "c_21.zip"},
        {"the first place outside it", 500, "1.0.0", "", "1.9.0", "c_19.zip"},
        {"a pin to 2.0.: the wave begun now, at 20 %", 199, "1.0.0", "2.0.", "2.0.5", "c_205.zip"},
        {"a pin to 2.0., outside that wave: nothing", 200, "1.0.0", "2.0.", "", ""},
        {"outside every rollout: the release for everyone", 999, "1.0.0", "", "1.9.0", "c_19.zip"},
        {"an updater that sends no place: only releases at 100 %", std::nullopt, "1.0.0", "",
         "1.9.0", "c_19.zip"},
        {"a pin no release matches: nothing", 0, "1.0.0", "3.", "", ""},
        {"never back to an older release: 2.2.0 halted at 0 %", 0, "2.2.0", "", "", ""},
        {"the version it has: its packages, as before", 0, "2.1.0", "", "2.1.0", "c_21.zip"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.story);
        update_service::QueryTraits traits;
        traits.bucket = row.bucket;
        traits.versionPrefix = row.prefix;
        const auto outcome = service.Update(SignedQuery(row.installed), kNow, traits);
        ASSERT_EQ(outcome.code, 0) << outcome.answer;
        // The offer is read twice, from the outcome's own field and from the answer's text, so the
        // two cannot drift apart unnoticed.
        EXPECT_EQ(outcome.offered, row.offered);
        const auto [version, sections] = Offer(outcome);
        if (*row.offered != '\0') {
            EXPECT_EQ(version, row.offered);
            EXPECT_EQ(sections, std::string("https://host/update/") + row.package);
        } else {
            // With nothing to offer, the answer still names a version, the installed one, while
            // outcome.offered is empty.
            EXPECT_EQ(version, row.installed) << "its own version is current";
            EXPECT_EQ(sections, "");
        }
    }
}

// Every place a percentage reaches, a larger one reaches too; 0 % and a
// halt reach nobody; 0.1 % is one place of the thousand.
TEST(RolloutTest, RaisingAPercentageNeverTakesAReleaseAway) {
    // Has to stay in ascending order, since the loop below takes each later entry for a larger
    // percentage. 0.04, 0.15 and 33.33 do not fall on whole places and so test the rounding.
    const double percents[] = {0, 0.04, 0.1, 0.15, 1, 12.5, 33.33, 50, 99.9, 100};
    for (std::size_t i = 0; i < std::size(percents); ++i) {
        // One wave from time 0, long begun at kNow, so the percentage alone decides. The flag
        // after it is the halt.
        update_service::Rollout lower{{{0, percents[i]}}, false, {}};
        int reached = 0;
        for (int bucket = 0; bucket < kRolloutBuckets; ++bucket) {
            if (!lower.Reaches(bucket, kNow)) {
                continue;
            }
            ++reached;
            // Compares with every larger percentage, not just the next, for each place that this
            // one reaches.
            for (std::size_t j = i + 1; j < std::size(percents); ++j) {
                update_service::Rollout higher{{{0, percents[j]}}, false, {}};
                ASSERT_TRUE(higher.Reaches(bucket, kNow)) << percents[i] << " -> " << percents[j];
            }
            update_service::Rollout halted{{{0, percents[i]}}, true, {}};
            // Asked only for places that the same percentage reaches without the halt, so the
            // refusal can come from nothing but the halt.
            EXPECT_FALSE(halted.Reaches(bucket, kNow));
        }
        // A percentage is worth ten places per point, rounded to the nearest: 0.04 gives 0, 0.15
        // gives 2, 33.33 gives 333 and 100 gives all 1000.
        EXPECT_EQ(reached, static_cast<int>(std::llround(percents[i] * 10))) << percents[i];
    }
}

// The same place always gets the same answer, from any instance of the
// service with the same catalogue.
TEST(RolloutTest, TheSamePlaceGetsTheSameAnswerFromEveryInstance) {
    // Parsed separately from the same text, so they can agree only if the choice follows from the
    // place, the catalogue and the time.
    const auto first = RolloutService();
    const auto second = RolloutService();
    for (int bucket = 0; bucket < kRolloutBuckets; ++bucket) {
        update_service::QueryTraits traits;
        traits.bucket = bucket;
        const auto answer = first.Update(SignedQuery("1.0.0"), kNow, traits);
        // The same question again to the same instance: an answer must not change the one after
        // it.
        EXPECT_EQ(answer.offered, first.Update(SignedQuery("1.0.0"), kNow, traits).offered);
        ASSERT_EQ(answer.offered, second.Update(SignedQuery("1.0.0"), kNow, traits).offered)
            << bucket;
    }
}

// A catalogue with a mistake is refused as a whole, with a message that says where the mistake is.
TEST(CatalogueTest, RolloutsThatDoNotBehaveAreRefusedWithTheirPlace) {
    // Wraps a rollout in a catalogue of one release, so its place always reads "releases[0]
    // (2.0.0).rollout". Rows about anything outside the rollout write out their whole JSON.
    const auto release = [](const std::string& rollout) {
        return R"({"releases": [{"version": "2.0.0", "default": [], "rollout": )" + rollout + "}]}";
    };
    struct Row {
        std::string json;
        const char* problem;
    };
    // Number-like strings and true are no percentages; nothing is converted. Unknown keys are
    // refused rather than passed over, so a slip such as "rolout" cannot turn a limited rollout
    // into a release for everyone. Waves have to go forward in time, and their percentages may not
    // fall: from 50 to 10 would take the release from places 100 to 499. When a version itself is
    // refused, the place gives only its index.
    const Row rows[] = {
        {release(R"({"percent": "50"})"),
         "releases[0] (2.0.0).rollout.percent must be a number from 0 to 100"},
        {release(R"({"percent": "0.1"})"),
         "releases[0] (2.0.0).rollout.percent must be a number from 0 to 100"},
        {release(R"({"percent": 101})"),
         "releases[0] (2.0.0).rollout.percent must be a number from 0 to 100"},
        {release(R"({"percent": -1})"),
         "releases[0] (2.0.0).rollout.percent must be a number from 0 to 100"},
        {release(R"({"percent": true})"),
         "releases[0] (2.0.0).rollout.percent must be a number from 0 to 100"},
        {release(R"({"percentage": 50})"),
         "releases[0] (2.0.0).rollout has \"percentage\", which a catalogue does not know"},
        {release(R"({"percent": 5, "waves": []})"),
         "releases[0] (2.0.0).rollout must have either \"percent\" or \"waves\""},
        {release(R"({"halted": true})"),
         "releases[0] (2.0.0).rollout must have either \"percent\" or \"waves\""},
        {release(R"({"percent": 5, "halted": "yes"})"),
         "releases[0] (2.0.0).rollout.halted must be true or false"},
        {release(R"({"waves": [{"from": "2026-12-20 08:00", "percent": 5}]})"),
         "releases[0] (2.0.0).rollout.waves[0].from must be a time in UTC such as "
         "\"2026-12-20T08:00:00Z\""},
        {release(R"({"waves": [{"from": "2026-12-20T08:00:00Z", "percent": 5},
                               {"from": "2026-12-19T08:00:00Z", "percent": 10}]})"),
         "releases[0] (2.0.0).rollout.waves[1] must begin after the wave before it"},
        {release(R"({"waves": [{"from": "2026-12-20T08:00:00Z", "percent": 50},
                               {"from": "2026-12-21T08:00:00Z", "percent": 10}]})"),
         "releases[0] (2.0.0).rollout.waves[1] would take the release away from some who had it"},
        {release(R"({"percent": 5, "halt_when": {"failed_percent": 150, "min_reports": 5}})"),
         "releases[0] (2.0.0).rollout.halt_when.failed_percent must be a number from 0 to 100"},
        {release(R"({"percent": 5, "halt_when": {"failed_percent": 5, "min_reports": 0}})"),
         "releases[0] (2.0.0).rollout.halt_when.min_reports must be a whole number from 1 on"},
        {release(R"({"percent": 5, "halt_when": {"failed_percent": 5, "min_reports": 2.5}})"),
         "releases[0] (2.0.0).rollout.halt_when.min_reports must be a whole number from 1 on"},
        {release(R"({"percent": 5, "halt_when": {"failed_percent": 5, "min_reports": 5,
                                                  "min_networks": 0}})"),
         "releases[0] (2.0.0).rollout.halt_when.min_networks must be a whole number from 1 on"},
        {release(R"({"percent": 5, "halt_when": {"failed_percent": 5, "min_reports": 5,
                                                  "by_network": "no"}})"),
         "releases[0] (2.0.0).rollout.halt_when.by_network must be true or false"},
        {release(R"({"percent": 5, "halt_when": {"failed_percent": 5, "min_reports": 5,
                                                  "by_network": false, "min_networks": 3}})"),
         "releases[0] (2.0.0).rollout.halt_when.min_networks counts nothing when by_network is "
         "false"},
        {release(R"({"percent": 5, "halt_when": {"failures": 5}})"),
         "releases[0] (2.0.0).rollout.halt_when has \"failures\", which a catalogue does not "
         "know"},
        {R"({"releases": [{"version": "2.2.0<img src=x>", "default": []}]})",
         "releases[0].version must be a version of letters, digits, '.', '_' and '-', as an "
         "updater reports it"},
        {R"({"releases": [{"version": "2.2.0 beta"}]})",
         "releases[0].version must be a version of letters, digits, '.', '_' and '-', as an "
         "updater reports it"},
        {R"({"releases": [{"version": ""}]})",
         "releases[0].version must be a version of letters, digits, '.', '_' and '-', as an "
         "updater reports it"},
        {R"({"latest_version": "2.0.0\"><b>"})",
         "\"latest_version\" must be a version of letters, digits, '.', '_' and '-', as an "
         "updater reports it"},
        {R"({"releases": [{"version": "2.0.0", "rolout": {"percent": 5}}]})",
         "releases[0] has \"rolout\", which a catalogue does not know"},
        {R"({"releases": [{"version": "2.0.0"}, {"version": "2.0.0"}]})",
         "release 2.0.0 is listed twice"},
        {R"({"releases": []})", "\"releases\" must be a list of releases"},
        {R"({"latest_version": "2.0.0", "releases": [{"version": "2.0.0"}]})",
         "a catalogue has either \"releases\" or \"latest_version\", not both"},
    };
    for (const Row& row : rows) {
        std::string problem;
        EXPECT_FALSE(update_service::ParseCatalogue(row.json, problem)) << row.json;
        // The whole message is compared, which proves that the row was refused for its own mistake
        // and not for another. A change of wording in the parser has to be made in the rows too.
        EXPECT_EQ(problem, row.problem);
    }
}

// A halt rule counts per network unless it says the fleet reports from one
// address; five failing networks unless it names another number.
TEST(CatalogueTest, AHaltRuleCountsPerNetworkUnlessItSaysOtherwise) {
    // The defaults, by network and five networks, show in the rows that leave them out. With
    // by_network false the number stays at 5 though it counts nothing; naming one there is
    // refused, as the test above shows.
    const struct {
        const char* rule;
        bool byNetwork;
        std::int64_t minNetworks;
    } rows[] = {
        {R"({"failed_percent": 5, "min_reports": 50})", true, 5},
        {R"({"failed_percent": 5, "min_reports": 50, "min_networks": 12})", true, 12},
        {R"({"failed_percent": 5, "min_reports": 50, "by_network": true})", true, 5},
        {R"({"failed_percent": 5, "min_reports": 50, "by_network": false})", false, 5},
    };
    for (const auto& row : rows) {
        std::string problem;
        // The rule brings its own braces; the closing text then ends the rollout, the release, the
        // list and the catalogue, in that order.
        const auto catalogue = update_service::ParseCatalogue(
            std::string(R"({"releases": [{"version": "2.0.0", "rollout": {"percent": 5, )") +
                R"("halt_when": )" + row.rule + "}}]}",
            problem);
        ASSERT_TRUE(catalogue) << problem;
        const auto& rule = catalogue->releases.at(0).rollout.haltWhen;
        // Has to stop the test when there is no rule, as the lines below read through it.
        ASSERT_TRUE(rule) << row.rule;
        EXPECT_EQ(rule->byNetwork, row.byNetwork) << row.rule;
        EXPECT_EQ(rule->minNetworks, row.minNetworks) << row.rule;
        EXPECT_EQ(rule->minReports, 50);
    }
}

TEST(CatalogueTest, ReleasesAreOrderedByVersionAndOldCataloguesAreOneForEveryone) {
    std::string problem;
    // Versions are compared by their numbers, with a missing part taken as zero, so 2.10 and
    // 2.10.0 are one release listed twice. The message names the later entry as it was written.
    const auto catalogue = update_service::ParseCatalogue(
        R"({"releases": [{"version": "2.9.0"}, {"version": "2.10.0"}, {"version": "2.10"}]})",
        problem);
    ASSERT_FALSE(catalogue) << "2.10 is 2.10.0";
    EXPECT_EQ(problem, "release 2.10 is listed twice");
    // Listed oldest first, so the parser has to sort them. As text, 2.9.0 would come out as the
    // newest and 10.0 as the oldest; by number it is the other way round.
    const auto ordered = update_service::ParseCatalogue(
        R"({"releases": [{"version": "2.9.0"}, {"version": "2.10.0"}, {"version": "10.0"}]})",
        problem);
    ASSERT_TRUE(ordered) << problem;
    std::vector<std::string> versions;
    for (const auto& release : ordered->releases) {
        versions.push_back(release.version);
    }
    // Newest first, whatever order the catalogue lists them in.
    EXPECT_EQ(versions, (std::vector<std::string>{"10.0", "2.10.0", "2.9.0"}));

    // The older form, with "latest_version" at the top, becomes a list of one release without a
    // rollout, so the service needs no second path for it.
    const auto old = update_service::ParseCatalogue(
        R"({"latest_version": "2.0.0", "notice": "", "packages": {"1.0.0": ["a_1.zip"]}})",
        problem);
    ASSERT_TRUE(old) << problem;
    ASSERT_EQ(old->releases.size(), 1u);
    // For everyone means an updater that sends no place as well as the last place of the thousand.
    EXPECT_TRUE(old->releases[0].rollout.Reaches(std::nullopt, kNow));
    EXPECT_TRUE(old->releases[0].rollout.Reaches(999, kNow));
}

}  // namespace
