#pragma once

#include <string>

// What became of one package that the service offered, as an outcome
// report tells the service: the package's file name, two classes and the
// host that served it, never a path or anything of the user's.
struct PackageReport {
    enum class Outcome { Installed, DeltaApplied, DeltaFellBack, Failed, Cancelled };
    enum class Reason {
        None,
        Download,
        Signature,
        Space,
        HeldFile,
        DamagedPackage,
        Blocked,
        Other
    };

    std::string package;
    Outcome outcome = Outcome::Failed;
    Reason reason = Reason::None;
    // The origin that served the package ("https://host:port"); empty when
    // none did.
    std::string host;
};

// The names the report carries: "installed", "delta-applied",
// "delta-fell-back", "failed", "cancelled"; "download", "signature",
// "space", "held-file", "damaged-package", "blocked", "other".
const char* OutcomeName(PackageReport::Outcome outcome);
const char* ReasonName(PackageReport::Reason reason);
// Whether text is one of those names.
bool IsOutcomeName(const std::string& text);
bool IsReasonName(const std::string& text);

// Whether a package name or a version may stand in a report as it is: 1 to
// 200 letters, digits, ".", "_" and "-", so that nothing needs escaping.
bool IsPlainReportName(const std::string& name);
