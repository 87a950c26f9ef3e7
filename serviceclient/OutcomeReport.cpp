#include "serviceclient/OutcomeReport.h"

#include <algorithm>

#include "http/HttpClient.h"
#include "http/ServiceConfig.h"
#include "platform/AsciiCase.h"
#include "record/UpdateContext.h"
#include "serviceclient/ClockQuery.h"
#include "serviceclient/Credentials.h"

namespace {

constexpr char kHttps[] = "https://";
// The report never holds the run up for long: it comes after the client.
constexpr int kReportTimeoutSeconds = 3;
constexpr int kReportConnectSeconds = 2;

// "https://host:port" of an https URL; empty for any other.
std::string OriginOf(const std::string& url) {
    if (!platform::EqualsIgnoringAsciiCase(url.substr(0, std::string(kHttps).size()), kHttps)) {
        return {};
    }
    const auto end = url.find_first_of("/?#", std::string(kHttps).size());
    return platform::ToLowerAscii(url.substr(0, end));
}

// The value of the header name in the last header block; empty without one.
std::string LastHeaderValue(const std::string& headers, const std::string& name) {
    const auto lastBlock = headers.rfind("HTTP/");
    std::string value;
    std::size_t start = lastBlock == std::string::npos ? 0 : lastBlock;
    while (start < headers.size()) {
        auto end = headers.find('\n', start);
        if (end == std::string::npos) {
            end = headers.size();
        }
        std::string line = headers.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const auto colon = line.find(':');
        if (colon != std::string::npos &&
            platform::EqualsIgnoringAsciiCase(line.substr(0, colon), name)) {
            value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(" \t"));
        }
        start = end + 1;
    }
    return value;
}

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
    const std::string body = BuildReportForm(
        ReadAppKey(), ReadLocalClock() + context.serviceClockOffset, context.currentVersion,
        context.info.latestVersion, context.reports, ReadSigningSecret());
    const bool sent = client.Post(context.info.reportUrl.c_str(), body.c_str(), nullptr);
    context.log.Write(sent ? "report: " + std::to_string(context.reports.size()) +
                                 " package outcome(s) sent"
                           : "report: not sent, " + client.DescribeFailure());
}
