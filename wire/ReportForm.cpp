#include "wire/ReportForm.h"

#include "wire/SignedForm.h"

namespace {

// "host[:port]" of an https origin, when it is plain; else empty.
std::string PlainHost(const std::string& origin) {
    const std::string https = "https://";
    if (origin.compare(0, https.size(), https) != 0) {
        return {};
    }
    const std::string host = origin.substr(https.size());
    const auto colon = host.find(':');
    const std::string name = host.substr(0, colon);
    const std::string port = colon == std::string::npos ? "0" : host.substr(colon + 1);
    const bool portIsNumber = !port.empty() && port.size() <= 5 &&
                              port.find_first_not_of("0123456789") == std::string::npos;
    return IsPlainReportName(name) && portIsNumber ? host : std::string();
}

}  // namespace

std::string BuildReportForm(const std::string& appKey, std::int64_t timestamp,
                            const std::string& fromVersion, const std::string& toVersion,
                            const std::vector<PackageReport>& reports, const std::string& secret,
                            const ReportIdentity& identity) {
    std::string packages;
    std::string hosts;
    for (const PackageReport& report : reports) {
        if (!IsPlainReportName(report.package)) {
            continue;
        }
        hosts += (packages.empty() ? "" : ",") + PlainHost(report.host);
        packages +=
            (packages.empty() ? "" : ",") + report.package + ":" + OutcomeName(report.outcome);
        if (report.reason != PackageReport::Reason::None) {
            packages += ":" + ReportedReason(report);
        }
    }
    return BuildSignedForm(
        appKey, timestamp, fromVersion, secret,
        "&to=" + (IsPlainReportName(toVersion) ? toVersion : std::string()) +
            "&packages=" + packages + "&hosts=" + hosts +
            (IsPlainReportName(identity.ticket) ? "&ticket=" + identity.ticket : std::string()) +
            (IsPlainReportName(identity.installation) ? "&installation=" + identity.installation
                                                      : std::string()));
}
