#pragma once

#include <string>
#include <vector>

#include "wire/PackageReport.h"

struct QueryInputs;
struct UpdateInfo;

// The report address that the last response of headers (the header blocks
// of an answer and its redirects) names: only an https address on the
// service's own origin (scheme, host and port of serviceUrl), else empty.
std::string ReportUrlFrom(const std::string& headers, const std::string& serviceUrl);

// Sends what became of the packages that info offered (reports) once, when
// the service asked for a report and a package was offered: one POST, a few
// seconds at most, no redirect followed. Meant for after the client has
// started; only the log hears how it went.
void SendOutcomeReport(const QueryInputs& inputs, const UpdateInfo& info,
                       const std::vector<PackageReport>& reports);
