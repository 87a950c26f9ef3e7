#include "record/PackageReport.h"

const char* OutcomeName(PackageReport::Outcome outcome) {
    switch (outcome) {
        case PackageReport::Outcome::Installed:
            return "installed";
        case PackageReport::Outcome::DeltaApplied:
            return "delta-applied";
        case PackageReport::Outcome::DeltaFellBack:
            return "delta-fell-back";
        case PackageReport::Outcome::Cancelled:
            return "cancelled";
        // Leaves the switch for the return below, so a value outside the enumeration also reads as
        // "failed".
        case PackageReport::Outcome::Failed:
            break;
    }
    return "failed";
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
        case PackageReport::Reason::Other:
            break;
    }
    return "other";
}
