// The outcome report: what the updater builds, the service reads back.
#include "wire/ReportForm.h"

#include <gtest/gtest.h>

#include "wire/SignedForm.h"

namespace {

using Outcome = PackageReport::Outcome;
using Reason = PackageReport::Reason;

ReportFormContent ReadBack(const std::string& form, bool& read) {
    std::map<std::string, std::string> fields;
    ReportFormContent report;
    read = CheckSignedForm(form, {{"app", "secret"}}, fields) == SignedFormCheck::Signed &&
           ReadReportForm(fields, report);
    return report;
}

TEST(ReportFormTest, TheServiceReadsBackWhatTheUpdaterReported) {
    const std::vector<PackageReport> reports = {
        {"base_0123.zip",
         Outcome::Installed,
         Reason::None,
         "https://cdn.example:8443",
         "",
         {{"https://lagging.example", "host-error-404"},
          {"https://slow.example:444", "host-stalled"}}},
        {"patch_4567.zip", Outcome::DeltaFellBack, Reason::None, "https://mirror.example", "", {}},
        {"extra_89ab.zip",
         Outcome::Failed,
         Reason::Download,
         "",
         "",
         {{"https://cdn.example", "host-bytes"}, {"https://mirror.example", "host-unreachable"}}},
        {"client_cdef.zip",
         Outcome::Reverted,
         Reason::Crash,
         "https://cdn.example",
         "c0000005",
         {}},
        {"late_0000.zip", Outcome::Cancelled, Reason::None, "http://plain.example", "", {}},
    };
    bool read = false;
    const ReportFormContent report = ReadBack(
        BuildReportForm("app", 1, "1.0.0", "2.0.0", reports, "secret", {"ticket1", "ab12", "0f1e"}),
        read);
    ASSERT_TRUE(read);
    EXPECT_EQ(report.fromVersion, "1.0.0");
    EXPECT_EQ(report.toVersion, "2.0.0");
    ASSERT_EQ(report.packages.size(), reports.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(report.packages[i].name, reports[i].package);
        EXPECT_EQ(report.packages[i].outcome, OutcomeName(reports[i].outcome));
        EXPECT_EQ(report.packages[i].reason, ReportedReason(reports[i]));
    }
    EXPECT_EQ(report.hosts, (std::vector<std::string>{"cdn.example:8443", "mirror.example", "",
                                                      "cdn.example", ""}));
    const std::vector<std::vector<HostFault>> faults = {
        {{"lagging.example", "host-error-404"}, {"slow.example:444", "host-stalled"}},
        {},
        {{"cdn.example", "host-bytes"}, {"mirror.example", "host-unreachable"}},
        {},
        {}};
    ASSERT_EQ(report.hostFaults.size(), faults.size());
    for (std::size_t i = 0; i < faults.size(); ++i) {
        ASSERT_EQ(report.hostFaults[i].size(), faults[i].size()) << i;
        for (std::size_t j = 0; j < faults[i].size(); ++j) {
            EXPECT_EQ(report.hostFaults[i][j].host, faults[i][j].host);
            EXPECT_EQ(report.hostFaults[i][j].fault, faults[i][j].fault);
        }
    }
    EXPECT_EQ(report.identity.ticket, "ticket1");
    EXPECT_EQ(report.identity.installation, "ab12");
    EXPECT_EQ(report.identity.once, "0f1e");
}

// Without a host that failed, the form carries no host faults, as it did
// before they were told.
TEST(ReportFormTest, NoHostFaultsNoField) {
    const std::string form = BuildReportForm(
        "app", 1, "1.0", "2.0",
        {{"ok_1.zip", Outcome::Installed, Reason::None, "https://a.example", "", {}}}, "secret");
    EXPECT_EQ(form.find("host_faults"), std::string::npos) << form;
}

// Host faults are the service's to read from anyone: what is not one is
// left out, not taken, and never refuses the report.
TEST(ReportFormTest, HostFaultsThatAreNoneAreLeftOut) {
    const struct {
        const char* text;
        std::vector<std::size_t> kept;  // per package
    } cases[] = {
        {"host-error-404@a.example,host-stalled@b.example:8443", {1, 1}},
        {"host-error-404@a.example+host-bytes@b.example,", {2, 0}},
        {",", {0, 0}},
        {"host-error-404@a.example", {}},  // not one entry per package
        {"host-error-4040@a.example,host-error-40@a.example", {0, 0}},
        {"host-melted@a.example,host-stalled@", {0, 0}},
        {"host-stalled,@a.example", {0, 0}},
        {"host-stalled@a b.example,host-stalled@a<b>", {0, 0}},
        {"host-stalled@a@b,host-stalled@a.example+junk+host-bytes@b.example", {0, 2}},
    };
    for (const auto& c : cases) {
        ReportFormContent report;
        ASSERT_TRUE(ReadReportForm({{"version", "1.0"},
                                    {"to", "2.0"},
                                    {"packages", "a.zip:installed,b.zip:failed:download"},
                                    {"host_faults", c.text}},
                                   report));
        std::vector<std::size_t> kept;
        for (const auto& faults : report.hostFaults) {
            kept.push_back(faults.size());
        }
        EXPECT_EQ(kept, c.kept) << c.text;
    }
    std::string many;
    for (std::size_t i = 0; i <= kMaxReportedHostFaults; ++i) {
        many += (i == 0 ? "" : "+") + std::string("host-stalled@a.example");
    }
    ReportFormContent report;
    ASSERT_TRUE(ReadReportForm(
        {{"version", "1.0"}, {"to", "2.0"}, {"packages", "a.zip:installed"}, {"host_faults", many}},
        report));
    ASSERT_EQ(report.hostFaults.size(), 1u);
    EXPECT_EQ(report.hostFaults[0].size(), kMaxReportedHostFaults);
}

// A package whose name needs escaping is left out by the updater; what is
// left still reads as a report, and a report of nothing does not.
TEST(ReportFormTest, NamesThatNeedEscapingAreLeftOut) {
    bool read = false;
    const auto report =
        ReadBack(BuildReportForm("app", 1, "1.0", "2.0",
                                 {{"a&b.zip", Outcome::Installed, Reason::None, "", "", {}},
                                  {"ok_1.zip", Outcome::Installed, Reason::None, "", "", {}}},
                                 "secret"),
                 read);
    ASSERT_TRUE(read);
    ASSERT_EQ(report.packages.size(), 1u);
    EXPECT_EQ(report.packages[0].name, "ok_1.zip");
    EXPECT_TRUE(report.identity.ticket.empty());

    ReadBack(BuildReportForm("app", 1, "1.0", "2.0",
                             {{"a b.zip", Outcome::Installed, Reason::None, "", "", {}}}, "secret"),
             read);
    EXPECT_FALSE(read);
}

TEST(ReportFormTest, FieldsThatAreNoReportAreRefused) {
    const std::map<std::string, std::string> good = {
        {"version", "1.0"}, {"to", "2.0"}, {"packages", "a.zip:installed"}};
    const struct {
        const char* field;
        const char* value;
    } cases[] = {
        {"version", ""},
        {"to", "2.0<b>"},
        {"packages", ""},
        {"packages", "a.zip"},
        {"packages", "a.zip:installed:download:more"},
        {"packages", "a.zip:exploded"},
        {"packages", "a.zip:failed:melted"},
        {"ticket", "t t"},
        {"installation", "ab;cd"},
        {"once", "<once>"},
    };
    ReportFormContent report;
    EXPECT_TRUE(ReadReportForm(good, report));
    for (const auto& c : cases) {
        auto fields = good;
        fields[c.field] = c.value;
        ReportFormContent refused;
        EXPECT_FALSE(ReadReportForm(fields, refused)) << c.field << "=" << c.value;
    }
    auto tooMany = good;
    std::string packages;
    for (std::size_t i = 0; i <= kMaxReportedPackages; ++i) {
        packages += (i == 0 ? "" : ",") + std::string("p.zip:installed");
    }
    tooMany["packages"] = packages;
    EXPECT_FALSE(ReadReportForm(tooMany, report));
}

// The outcomes that count as installed are the same by value and by name,
// and every name the updater writes is one the service knows.
TEST(PackageReportTest, OutcomesCountTheSameByValueAndByName) {
    for (const Outcome outcome : {Outcome::Installed, Outcome::DeltaApplied, Outcome::DeltaFellBack,
                                  Outcome::Failed, Outcome::Cancelled, Outcome::Reverted}) {
        const std::string name = OutcomeName(outcome);
        EXPECT_TRUE(IsOutcomeName(name)) << name;
        EXPECT_EQ(CountsAsInstalled(outcome), CountsAsInstalled(name)) << name;
        EXPECT_EQ(CountsAsFailure(name), outcome == Outcome::Failed || outcome == Outcome::Reverted)
            << name;
    }
    EXPECT_FALSE(CountsAsInstalled("installed "));
}

}  // namespace
