#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "record/PackageReport.h"

class UpdateContext;

// The response header of the update answer by which a service asks what
// became of the packages it offered.
inline constexpr char kReportUrlHeader[] = "X-Autoupdate-Report-Url";

// The report address that the last response of headers (the header blocks
// of an answer and its redirects) names: only an https address on the
// service's own origin (scheme, host and port of serviceUrl), else empty.
std::string ReportUrlFrom(const std::string& headers, const std::string& serviceUrl);

// The report's signed form: the update query's fields, signed as the query
// is, with "to" (the release offered) and "packages", NAME:OUTCOME[:REASON]
// separated by commas. A package whose name holds anything but letters,
// digits, ".", "_" and "-" is left out: nothing in the form needs escaping.
std::string BuildReportForm(const std::string& appKey, std::int64_t timestamp,
                            const std::string& fromVersion, const std::string& toVersion,
                            const std::vector<PackageReport>& reports, const std::string& secret);

// Sends the run's report once, when the service asked for one and a package
// was offered: one POST, a few seconds at most, no redirect followed. Meant
// for after the client has started; only the log hears how it went.
void SendOutcomeReport(const UpdateContext& context);
