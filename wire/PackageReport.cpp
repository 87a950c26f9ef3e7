#include "wire/PackageReport.h"

#include <algorithm>
#include <iterator>

const char* OutcomeName(PackageReport::Outcome outcome) {
    switch (outcome) {
        case PackageReport::Outcome::Installed:
            return outcome_name::kInstalled;
        case PackageReport::Outcome::DeltaApplied:
            return outcome_name::kDeltaApplied;
        case PackageReport::Outcome::DeltaFellBack:
            return outcome_name::kDeltaFellBack;
        case PackageReport::Outcome::Cancelled:
            return outcome_name::kCancelled;
        case PackageReport::Outcome::Reverted:
            return outcome_name::kReverted;
        case PackageReport::Outcome::Failed:
            break;
    }
    return outcome_name::kFailed;
}

bool CountsAsInstalled(PackageReport::Outcome outcome) {
    return std::find(std::begin(kInstalledOutcomes), std::end(kInstalledOutcomes), outcome) !=
           std::end(kInstalledOutcomes);
}

bool CountsAsInstalled(const std::string& outcomeName) {
    return std::any_of(
        std::begin(kInstalledOutcomes), std::end(kInstalledOutcomes),
        [&](PackageReport::Outcome outcome) { return outcomeName == OutcomeName(outcome); });
}

bool CountsAsFailure(const std::string& outcomeName) {
    return outcomeName == outcome_name::kFailed || outcomeName == outcome_name::kReverted;
}

const char* ReasonName(PackageReport::Reason reason) {
    switch (reason) {
        case PackageReport::Reason::None:
            return "";
        case PackageReport::Reason::Download:
            return "download";
        case PackageReport::Reason::Signature:
            return "signature";
        case PackageReport::Reason::Space:
            return "space";
        case PackageReport::Reason::HeldFile:
            return "held-file";
        case PackageReport::Reason::DamagedPackage:
            return "damaged-package";
        case PackageReport::Reason::Blocked:
            return "blocked";
        case PackageReport::Reason::Crash:
            return "crash";
        case PackageReport::Reason::NoStart:
            return "no-start";
        case PackageReport::Reason::Other:
            break;
    }
    return "other";
}

bool IsOutcomeName(const std::string& text) {
    using O = PackageReport::Outcome;
    const O all[] = {O::Installed, O::DeltaApplied, O::DeltaFellBack,
                     O::Failed,    O::Cancelled,    O::Reverted};
    return std::any_of(std::begin(all), std::end(all),
                       [&text](O outcome) { return text == OutcomeName(outcome); });
}

namespace {

constexpr char kCrashPrefix[] = "crash-";
constexpr std::size_t kLongestStatus = 16;

bool IsStatus(const std::string& status) {
    return !status.empty() && status.size() <= kLongestStatus &&
           std::all_of(status.begin(), status.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
           });
}

}  // namespace

std::string ReportedReason(const PackageReport& report) {
    if (report.reason == PackageReport::Reason::Crash && IsStatus(report.status)) {
        return kCrashPrefix + report.status;
    }
    return ReasonName(report.reason);
}

bool IsReasonName(const std::string& text) {
    using R = PackageReport::Reason;
    const R all[] = {R::Download, R::Signature, R::Space,   R::HeldFile, R::DamagedPackage,
                     R::Blocked,  R::Crash,     R::NoStart, R::Other};
    const std::string prefix = kCrashPrefix;
    return std::any_of(std::begin(all), std::end(all),
                       [&text](R reason) { return text == ReasonName(reason); }) ||
           (text.compare(0, prefix.size(), prefix) == 0 && IsStatus(text.substr(prefix.size())));
}

namespace host_fault {

namespace {
constexpr char kErrorPrefix[] = "host-error-";
}

std::string Error(long status) {
    return kErrorPrefix + std::to_string(status);
}

bool IsName(const std::string& text) {
    const std::string prefix = kErrorPrefix;
    if (text.compare(0, prefix.size(), prefix) == 0) {
        const std::string status = text.substr(prefix.size());
        return status.size() == 3 && status.find_first_not_of("0123456789") == std::string::npos;
    }
    return text == kStalled || text == kBytes || text == kUnreachable;
}

}  // namespace host_fault

bool IsPlainReportName(const std::string& name) {
    constexpr std::size_t kLongestName = 200;
    return !name.empty() && name.size() <= kLongestName &&
           std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
           });
}
