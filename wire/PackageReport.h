#pragma once

#include <string>
#include <vector>

// How one host of a release failed to deliver a package, as a report tells
// it: "host-error-N" for an answer of HTTP status N that was not the file,
// "host-stalled" for one that stalled, trickled or broke off, "host-bytes"
// for bytes that are not the release's, "host-unreachable" for no
// connection or no trusted TLS.
struct HostFault {
    std::string host;  // "https://host:port", as PackageReport::host
    std::string fault;
};

namespace host_fault {
inline constexpr char kStalled[] = "host-stalled";
inline constexpr char kBytes[] = "host-bytes";
inline constexpr char kUnreachable[] = "host-unreachable";
std::string Error(long status);
// Whether text is one of the names above, with a status of 3 digits.
bool IsName(const std::string& text);
}  // namespace host_fault

// What became of one package that the service offered, as an outcome
// report tells the service: the package's file name, two classes and the
// host that served it, never a path or anything of the user's.
struct PackageReport {
    // Reverted: installed, then put back when the client's first start
    // failed.
    enum class Outcome { Installed, DeltaApplied, DeltaFellBack, Failed, Cancelled, Reverted };
    enum class Reason {
        None,
        Download,
        Signature,
        Space,
        HeldFile,
        DamagedPackage,
        Blocked,
        Crash,    // the client's first start crashed, with status
        NoStart,  // the client could not be started at all
        Other
    };

    std::string package;
    Outcome outcome = Outcome::Failed;
    Reason reason = Reason::None;
    // The origin that served the package ("https://host:port"); empty when
    // none did.
    std::string host;
    // With Crash, the status it ended with: 8 lowercase hex digits on
    // Windows ("c0000005"), "signal-N" on POSIX.
    std::string status;
    // The hosts that failed before one delivered, or that all failed, in
    // the order they were tried.
    std::vector<HostFault> hostFaults;
};

// The outcomes' names, as the report carries them and the service counts
// them.
namespace outcome_name {
inline constexpr char kInstalled[] = "installed";
inline constexpr char kDeltaApplied[] = "delta-applied";
inline constexpr char kDeltaFellBack[] = "delta-fell-back";
inline constexpr char kFailed[] = "failed";
inline constexpr char kCancelled[] = "cancelled";
inline constexpr char kReverted[] = "reverted";
}  // namespace outcome_name

// The outcomes of a package that installed: whole, as a delta, or whole
// after its delta fell back.
inline constexpr PackageReport::Outcome kInstalledOutcomes[] = {
    PackageReport::Outcome::Installed, PackageReport::Outcome::DeltaApplied,
    PackageReport::Outcome::DeltaFellBack};
bool CountsAsInstalled(PackageReport::Outcome outcome);
// The same by name; false for a name that is no outcome.
bool CountsAsInstalled(const std::string& outcomeName);
// Whether an installation that reports the outcome named failed the
// release: the package failed, or was put back after the client's first
// start.
bool CountsAsFailure(const std::string& outcomeName);

// The names the report carries: the outcomes' above; "download",
// "signature", "space", "held-file", "damaged-package", "blocked", "crash",
// "no-start", "other".
const char* OutcomeName(PackageReport::Outcome outcome);
const char* ReasonName(PackageReport::Reason reason);
// The reason as the report carries it: its name, and a crash's status after
// a "-" ("crash-c0000005").
std::string ReportedReason(const PackageReport& report);
// Whether text is one of those names; a reason may be a crash's with its
// status (1 to 16 lowercase letters, digits and "-").
bool IsOutcomeName(const std::string& text);
bool IsReasonName(const std::string& text);

// Whether a package name or a version may stand in a report as it is: 1 to
// 200 letters, digits, ".", "_" and "-", so that nothing needs escaping.
bool IsPlainReportName(const std::string& name);
