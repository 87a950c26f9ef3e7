#include "wire/ReportForm.h"

#include <sstream>

#include "wire/SignedForm.h"

namespace {

// The report's fields beside the signed form's.
constexpr char kTo[] = "to";
constexpr char kPackages[] = "packages";
constexpr char kHosts[] = "hosts";
constexpr char kTicket[] = "ticket";
constexpr char kInstallation[] = "installation";
constexpr char kHostFaults[] = "host_faults";
constexpr char kOnce[] = "once";

// "&name=value", for the fields after the signed form's own.
std::string Field(const char* name, const std::string& value) {
    return std::string("&") + name + "=" + value;
}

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

// "NAME:OUTCOME[:REASON],..." into packages; false when any entry is not one.
bool ReadReportedPackages(const std::string& text,
                          std::vector<ReportFormContent::Package>& packages) {
    std::istringstream entries(text);
    for (std::string entry; std::getline(entries, entry, ',');) {
        std::istringstream parts(entry);
        ReportFormContent::Package package;
        std::getline(parts, package.name, ':');
        std::getline(parts, package.outcome, ':');
        std::getline(parts, package.reason, ':');
        if (!parts.eof() || !IsPlainReportName(package.name) || !IsOutcomeName(package.outcome) ||
            (!package.reason.empty() && !IsReasonName(package.reason)) ||
            packages.size() == kMaxReportedPackages) {
            return false;
        }
        packages.push_back(std::move(package));
    }
    return !packages.empty();
}

// "A,B,..." beside the packages, one entry each in their order; none when
// the entries are not one per package.
std::vector<std::string> EntriesPerPackage(const std::string& text, std::size_t packages) {
    std::vector<std::string> entries;
    std::istringstream stream(text);
    for (std::string entry; std::getline(stream, entry, ',');) {
        entries.push_back(entry);
    }
    if (!text.empty() && text.back() == ',') {
        entries.emplace_back();
    }
    if (entries.size() != packages) {
        return {};
    }
    return entries;
}

bool IsReportedHost(const std::string& host) {
    return host.size() <= 260 && host.find_first_not_of(
                                     "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS"
                                     "TUVWXYZ0123456789.-_:") == std::string::npos;
}

// "HOST,HOST,..." beside the packages: an updater that names no hosts, or
// not one per package, tells none.
std::vector<std::string> ReadReportedHosts(const std::string& text, std::size_t packages) {
    std::vector<std::string> hosts = EntriesPerPackage(text, packages);
    for (std::string& host : hosts) {
        if (!IsReportedHost(host)) {
            host.clear();
        }
    }
    return hosts;
}

constexpr char kFaultsOfOnePackage = '+';
constexpr char kFaultAtHost = '@';

// "FAULT@HOST+...,..." beside the packages.
std::vector<std::vector<HostFault>> ReadHostFaults(const std::string& text, std::size_t packages) {
    std::vector<std::vector<HostFault>> faults;
    for (const std::string& entry : EntriesPerPackage(text, packages)) {
        std::vector<HostFault>& ofPackage = faults.emplace_back();
        std::istringstream stream(entry);
        for (std::string one; std::getline(stream, one, kFaultsOfOnePackage) &&
                              ofPackage.size() < kMaxReportedHostFaults;) {
            const auto at = one.find(kFaultAtHost);
            HostFault fault{one.substr(at == std::string::npos ? one.size() : at + 1),
                            one.substr(0, at)};
            if (at != std::string::npos && host_fault::IsName(fault.fault) && !fault.host.empty() &&
                IsReportedHost(fault.host)) {
                ofPackage.push_back(std::move(fault));
            }
        }
    }
    return faults;
}

// The first kMaxReportedHostFaults, as the service reads no more.
std::string HostFaultsOf(const PackageReport& report) {
    std::string text;
    std::size_t told = 0;
    for (const HostFault& fault : report.hostFaults) {
        const std::string host = PlainHost(fault.host);
        if (!host.empty() && host_fault::IsName(fault.fault) && told < kMaxReportedHostFaults) {
            text += (text.empty() ? "" : std::string(1, kFaultsOfOnePackage)) + fault.fault +
                    kFaultAtHost + host;
            ++told;
        }
    }
    return text;
}

// The field's value, or empty when there is none.
const std::string& FieldOf(const std::map<std::string, std::string>& fields, const char* name) {
    static const std::string kNone;
    const auto found = fields.find(name);
    return found == fields.end() ? kNone : found->second;
}

}  // namespace

std::string BuildReportForm(const std::string& appKey, std::int64_t timestamp,
                            const std::string& fromVersion, const std::string& toVersion,
                            const std::vector<PackageReport>& reports, const std::string& secret,
                            const ReportIdentity& identity) {
    std::string packages;
    std::string hosts;
    std::string hostFaults;
    for (const PackageReport& report : reports) {
        if (!IsPlainReportName(report.package)) {
            continue;
        }
        hostFaults += (packages.empty() ? "" : ",") + HostFaultsOf(report);
        hosts += (packages.empty() ? "" : ",") + PlainHost(report.host);
        packages +=
            (packages.empty() ? "" : ",") + report.package + ":" + OutcomeName(report.outcome);
        if (report.reason != PackageReport::Reason::None) {
            packages += ":" + ReportedReason(report);
        }
    }
    return BuildSignedForm(
        appKey, timestamp, fromVersion, secret,
        Field(kTo, IsPlainReportName(toVersion) ? toVersion : std::string()) +
            Field(kPackages, packages) + Field(kHosts, hosts) +
            (IsPlainReportName(identity.ticket) ? Field(kTicket, identity.ticket) : std::string()) +
            (IsPlainReportName(identity.installation) ? Field(kInstallation, identity.installation)
                                                      : std::string()) +
            // Only commas: no host failed, and the form stays as it was.
            (hostFaults.find_first_not_of(',') != std::string::npos ? Field(kHostFaults, hostFaults)
                                                                    : std::string()) +
            (IsPlainReportName(identity.once) ? Field(kOnce, identity.once) : std::string()));
}

bool ReadReportForm(const std::map<std::string, std::string>& fields, ReportFormContent& report) {
    report.fromVersion = FieldOf(fields, form_field::kVersion);
    report.toVersion = FieldOf(fields, kTo);
    if (!IsPlainReportName(report.fromVersion) || !IsPlainReportName(report.toVersion) ||
        !ReadReportedPackages(FieldOf(fields, kPackages), report.packages)) {
        return false;
    }
    report.hosts = ReadReportedHosts(FieldOf(fields, kHosts), report.packages.size());
    report.hostFaults = ReadHostFaults(FieldOf(fields, kHostFaults), report.packages.size());
    report.identity = {FieldOf(fields, kTicket), FieldOf(fields, kInstallation),
                       FieldOf(fields, kOnce)};
    for (const std::string& text :
         {report.identity.ticket, report.identity.installation, report.identity.once}) {
        if (!text.empty() && !IsPlainReportName(text)) {
            return false;
        }
    }
    return true;
}
