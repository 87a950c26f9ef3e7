#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "wire/PackageReport.h"

// The response header of the update answer by which a service asks what
// became of the packages it offered.
inline constexpr char kReportUrlHeader[] = "X-Autoupdate-Report-Url";
// The response header of a signed answer that offers a release: the ticket
// the report about it must carry, which counts once.
inline constexpr char kReportTicketHeader[] = "X-Autoupdate-Report-Ticket";

// The report's signed form: the update query's fields, signed as the query
// is, with "to" (the release offered) and "packages", NAME:OUTCOME[:REASON]
// separated by commas, and "hosts", the host that served each of them in
// the same order (empty for none). A package whose name holds anything but
// letters, digits, ".", "_" and "-" is left out, and so is a host that is
// not such a name with an optional ":port": nothing in the form needs
// escaping. With a ticket (the answer's) and an installation (its id,
// hex), "ticket" and "installation" follow.
struct ReportIdentity {
    std::string ticket;
    std::string installation;
};
std::string BuildReportForm(const std::string& appKey, std::int64_t timestamp,
                            const std::string& fromVersion, const std::string& toVersion,
                            const std::vector<PackageReport>& reports, const std::string& secret,
                            const ReportIdentity& identity = {});
