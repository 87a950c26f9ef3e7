#include "serviceclient/OutcomeReport.h"

#include <algorithm>

#include "http/HttpClient.h"
#include "platform/AsciiCase.h"
#include "record/RunLog.h"
#include "serviceclient/ClockQuery.h"
#include "serviceclient/Credentials.h"
#include "serviceclient/InstallationId.h"
#include "serviceclient/QueryInputs.h"
#include "serviceclient/UpdateInfo.h"
#include "wire/ReportForm.h"
#include "wire/SignedAnswer.h"

namespace {

// The report never holds the run up for long: it comes after the client.
constexpr int kReportTimeoutSeconds = 3;
constexpr int kReportConnectSeconds = 2;

}  // namespace

std::string ReportUrlFrom(const std::string& headers, const std::string& serviceUrl) {
    const std::string url = LastHeaderValue(headers, kReportUrlHeader);
    const std::string origin = OriginOf(url);
    return !origin.empty() && origin == OriginOf(serviceUrl) ? url : std::string();
}

void SendOutcomeReport(const QueryInputs& inputs, const UpdateInfo& info,
                       const std::vector<PackageReport>& reports) {
    if (info.reportUrl.empty() || reports.empty()) {
        return;
    }
    HttpClient client;
    client.SetFormContentType();
    client.SetUserAgent(BuildUserAgent(inputs.installedVersion).c_str());
    client.SetTimeout(kReportTimeoutSeconds);
    client.SetConnectTimeout(kReportConnectSeconds);
    client.RefuseRedirects();
    // An id only goes to a service that hands out tickets: one that counts
    // installations.
    // A random name makes this report one of a kind: a service without
    // tickets then knows it posted again from one of a twin installation.
    const ReportIdentity identity{
        info.reportTicket,
        info.reportTicket.empty() ? std::string() : SettleInstallationId(inputs.installDir),
        NewNonce()};
    const std::string body = BuildReportForm(
        ReadAppKey(), ReadLocalClock() + info.serviceClockOffset, inputs.installedVersion,
        info.latestVersion, reports, ReadSigningSecret(), identity);
    const bool sent = client.Post(info.reportUrl.c_str(), body.c_str(), nullptr);
    inputs.log.Write(sent ? "report: " + std::to_string(reports.size()) + " package outcome(s) sent"
                          : "report: not sent, " + client.DescribeFailure());
}
