#include "serviceclient/OutcomeReport.h"

#include <algorithm>

#include "http/HttpClient.h"
#include "http/HttpSettings.h"
#include "platform/AsciiCase.h"
#include "record/UpdateContext.h"
#include "serviceclient/ClockQuery.h"
#include "serviceclient/Credentials.h"
#include "serviceclient/InstallationId.h"
#include "wire/ReportForm.h"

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

void SendOutcomeReport(const UpdateContext& context) {
    if (context.info.reportUrl.empty() || context.reports.empty()) {
        return;
    }
    HttpClient client;
    client.SetFormContentType();
    client.SetUserAgent(BuildUserAgent(context.currentVersion).c_str());
    client.SetTimeout(kReportTimeoutSeconds);
    client.SetConnectTimeout(kReportConnectSeconds);
    client.RefuseRedirects();
    // An id only goes to a service that hands out tickets: one that counts
    // installations.
    const ReportIdentity identity{context.info.reportTicket,
                                  context.info.reportTicket.empty()
                                      ? std::string()
                                      : SettleInstallationId(context.installDir)};
    const std::string body = BuildReportForm(
        ReadAppKey(), ReadLocalClock() + context.serviceClockOffset, context.currentVersion,
        context.info.latestVersion, context.reports, ReadSigningSecret(), identity);
    const bool sent = client.Post(context.info.reportUrl.c_str(), body.c_str(), nullptr);
    context.log.Write(sent ? "report: " + std::to_string(context.reports.size()) +
                                 " package outcome(s) sent"
                           : "report: not sent, " + client.DescribeFailure());
}
