#include "wire/ReportForm.h"

#include "wire/SignedForm.h"

std::string BuildReportForm(const std::string& appKey, std::int64_t timestamp,
                            const std::string& fromVersion, const std::string& toVersion,
                            const std::vector<PackageReport>& reports, const std::string& secret) {
    std::string packages;
    for (const PackageReport& report : reports) {
        if (!IsPlainReportName(report.package)) {
            continue;
        }
        packages +=
            (packages.empty() ? "" : ",") + report.package + ":" + OutcomeName(report.outcome);
        if (report.reason != PackageReport::Reason::None) {
            packages += std::string(":") + ReasonName(report.reason);
        }
    }
    return BuildSignedForm(appKey, timestamp, fromVersion, secret,
                           "&to=" + (IsPlainReportName(toVersion) ? toVersion : std::string()) +
                               "&packages=" + packages);
}
