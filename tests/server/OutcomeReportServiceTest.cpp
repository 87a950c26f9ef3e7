// Outcome reports as the reference service takes them: checked as a query
// is, and read strictly.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "encoding/Digest.h"
#include "server/answers/UpdateService.h"
#include "serviceclient/OutcomeReport.h"
#include "wire/PackageReport.h"
#include "wire/Product.h"

namespace {

// Serves both as the time stamped on a report and as the time it is received, so a report has no
// age unless a case shifts one of the two.
constexpr std::int64_t kNow = 1765929600;

// The catalogue is the smallest the tests need and is a fixed text that must parse, as the result
// is used directly. The key and secret must match those that sign the reports below.
update_service::UpdateService Service() {
    std::string problem;
    auto catalogue = update_service::ParseCatalogue(R"({"latest_version": "2.0.0"})", problem);
    return update_service::UpdateService(std::move(*catalogue), {{"key", "secret"}}, 300,
                                         "https://host");
}

// A report as the updater builds it.
std::string Report(std::int64_t timestamp, const std::vector<PackageReport>& packages,
                   const std::string& secret = "secret") {
    return BuildReportForm("key", timestamp, "1.0.0", "2.0.0", packages, secret);
}

// Between them these cover a package without a reason, a plain reason, a crash that carries a
// status, and a revert without one. Only the first names a host it was downloaded from.
const std::vector<PackageReport> kPackages = {
    {"client_1.zip",
     PackageReport::Outcome::DeltaFellBack,
     PackageReport::Reason::None,
     "https://cdn-b.example:8443",
     "",
     {}},
    {"data_2.zip", PackageReport::Outcome::Failed, PackageReport::Reason::Space, "", "", {}},
    {"tools_3.zip",
     PackageReport::Outcome::Reverted,
     PackageReport::Reason::Crash,
     "",
     "c0000005",
     {}},
    {"docs_4.zip", PackageReport::Outcome::Reverted, PackageReport::Reason::NoStart, "", "", {}}};

TEST(OutcomeReportServiceTest, ASignedReportIsReadAsTheUpdaterWroteIt) {
    update_service::ReceivedReport report;
    const auto outcome = Service().Report(Report(kNow, kPackages), kNow, report);
    // Fatal, as is the size check below: the fields mean nothing after a refusal, and the packages
    // are then read by index.
    ASSERT_EQ(outcome.code, 0) << outcome.reason;
    EXPECT_EQ(report.fromVersion, "1.0.0");
    EXPECT_EQ(report.toVersion, "2.0.0");
    ASSERT_EQ(report.packages.size(), 4u);
    EXPECT_EQ(report.packages[0].name, "client_1.zip");
    EXPECT_EQ(report.packages[0].outcome, "delta-fell-back");
    EXPECT_EQ(report.packages[0].reason, "");
    EXPECT_EQ(report.packages[1].outcome, "failed");
    EXPECT_EQ(report.packages[1].reason, "space");
    EXPECT_EQ(report.packages[2].outcome, "reverted");
    // The reason and the crash status arrive joined into one string, Crash with c0000005 becoming
    // crash-c0000005.
    EXPECT_EQ(report.packages[2].reason, "crash-c0000005");
    EXPECT_EQ(report.packages[3].reason, "no-start");
    // One entry per package in the same order, left empty where no host was given. The scheme is
    // dropped and the port kept.
    EXPECT_EQ(report.hosts, (std::vector<std::string>{"cdn-b.example:8443", "", "", ""}));
}

TEST(OutcomeReportServiceTest, UnsignedReplayedOrMalformedReportsAreRefused) {
    const std::string good = Report(kNow, kPackages);
    const std::string form = "appkey=key&client_id=" + std::string(product::kEdition) +
                             "&timestamp=" + std::to_string(kNow) + "&version=1.0.0&to=2.0.0";
    // Signs package lists the updater's own types cannot express. Because the signature is right,
    // a refusal must come from reading the list and not from the signature check.
    const auto signedForm = [&](const std::string& packages) {
        std::string sign;
        Md5Hex(form + "&packages=" + packages + "secret", sign);
        return form + "&packages=" + packages + "&sign=" + sign;
    };
    // One package above the limit, each entry valid by itself, so only the number can be the
    // cause.
    std::vector<PackageReport> tooMany(
        kMaxReportedPackages + 1, {"p.zip", PackageReport::Outcome::Installed, {}, {}, {}, {}});
    // 400 stands for a missing signature, 403 for a wrong one, 408 for a time too far off, and 422
    // for a signed, timely report whose content is not accepted. The two late cases differ in
    // which side moves: one shifts the receiving time by 3600 seconds, the other the time stamped
    // on the report.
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
        {"a crash status with markup", signedForm("a.zip:reverted:crash-<b>"), kNow, 422},
        {"a crash status too long", signedForm("a.zip:reverted:crash-" + std::string(17, 'c')),
         kNow, 422},
        {"more packages than a report names", Report(kNow, tooMany), kNow, 422},
    };
    const auto service = Service();
    for (const auto& c : cases) {
        // A new report for each case, so nothing read in one carries over into the next.
        update_service::ReceivedReport report;
        EXPECT_EQ(service.Report(c.body, c.now, report).code, c.code) << c.story;
    }
}

}  // namespace
