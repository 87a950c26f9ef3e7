#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/ReleaseManifest.h"
#include "wire/SignedAnswer.h"

// What an updater built with the vendor's package key believes of an update
// answer, step by step. Each step gives why it refuses, or nothing when it
// passes; the update query logs the first refusal and installs nothing.
namespace release_check {

// The signed answer's headers as the answer carried them; empty when absent.
struct AnswerHeaders {
    std::string delegationHex;
    std::string manifest;
    std::string signature;
};
AnswerHeaders ReadAnswerHeaders(const std::string& headers);

// The delegation is the vendor's, for edition, and has not expired at now;
// then the online key it names signed this answer to this query.
std::optional<std::string> CheckAnswer(const AnswerHeaders& headers,
                                       const AnswerStatement& statement,
                                       const std::vector<std::string>& packageKeys,
                                       const std::string& edition, std::int64_t now);

// What the installation knows when it judges a release.
struct Installation {
    std::string edition;
    std::string version;  // the installed client's; kFallbackVersion for none
    bool firstInstallation = false;
    std::string versionPin;  // empty for none
    bool rollbackToPin = false;
    std::optional<ReleaseManifest> recorded;  // the release installed last, as signed
    // The lowest sequence a release may carry here, and the version of the
    // release that set it: the recorded one's; or, when the record's
    // signature is no key's that the updater trusts now (a key rotated
    // out), the sequence the record states, which can only refuse more.
    std::uint64_t floorSequence = 0;
    std::string floorVersion;
    std::int64_t now = 0;  // the local clock, seconds since 1970
};

// The manifest (its signature checked) may be installed here: its edition,
// a sequence not below the floor, not expired, inside the pin, and a
// version not older than the installed one unless the vendor marked it a
// rollback or the policy allows going back to the pin.
std::optional<std::string> CheckRelease(const ReleaseManifest& manifest,
                                        const Installation& installation);

// The answer offers exactly what the manifest gives the installed version:
// its full packages, or its chain of deltas.
std::optional<std::string> CheckOffer(const ReleaseManifest& manifest,
                                      const std::string& installedVersion,
                                      const std::vector<std::string>& offeredNames);

}  // namespace release_check
