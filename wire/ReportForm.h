#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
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
// hex), "ticket" and "installation" follow; then, when some host failed,
// "host_faults": for each package in the same order, the hosts that failed
// it as FAULT@HOST joined by "+" (see HostFault); "once" last, a random name of
// this one report (hex), by which a service that hands out no tickets knows
// a report posted again from one that another installation made alike.
struct ReportIdentity {
    std::string ticket;
    std::string installation;
    std::string once;
};
std::string BuildReportForm(const std::string& appKey, std::int64_t timestamp,
                            const std::string& fromVersion, const std::string& toVersion,
                            const std::vector<PackageReport>& reports, const std::string& secret,
                            const ReportIdentity& identity = {});

// A report names at most this many packages, and this many failed hosts
// of each.
inline constexpr std::size_t kMaxReportedPackages = 200;
inline constexpr std::size_t kMaxReportedHostFaults = 16;

// What a report form says, as the service reads it: the version it updated
// from, the release offered, and what became of each package (outcome and
// reason class by name, the reason empty when there is none).
struct ReportFormContent {
    struct Package {
        std::string name;
        std::string outcome;
        std::string reason;
    };
    std::string fromVersion;
    std::string toVersion;
    std::vector<Package> packages;
    // The host that served each package, "host[:port]", in their order;
    // empty when the updater told none.
    std::vector<std::string> hosts;
    // The answer's ticket, the installation's id and the report's random
    // name; each empty from an updater that sends none.
    ReportIdentity identity;
    // The hosts that failed each package, in their order, each host
    // "host[:port]"; empty when the updater told none.
    std::vector<std::vector<HostFault>> hostFaults{};
};

// Reads the fields of a checked report form (see CheckSignedForm) into
// report; false when they are no report: a version, ticket or installation
// that is not a plain name, no packages, more than kMaxReportedPackages, or
// an entry that is not NAME:OUTCOME[:REASON] with known names. Hosts, and
// host faults, that are not one entry per package are dropped; a host that
// is not plain is left empty, and a host fault that is not one is left out.
bool ReadReportForm(const std::map<std::string, std::string>& fields, ReportFormContent& report);
