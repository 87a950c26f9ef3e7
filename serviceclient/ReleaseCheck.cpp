/*
 * Judges a signed update answer in stages, each giving a reason to refuse or nothing. Trust passes
 * from the package keys to a delegated online key and from there to the answer; the release is
 * then weighed against the installation, and the offered names against the manifest. The stages
 * share no state and do not call each other, so the caller keeps the order and stops at the first
 * refusal. The manifest's own signature must have been checked before it is passed in.
 */
#include "serviceclient/ReleaseCheck.h"

#include <algorithm>
#include <set>

#include "encoding/Hex.h"
#include "http/HttpClient.h"
#include "record/UpdatePolicy.h"
#include "wire/Delegation.h"
#include "wire/UtcTime.h"
#include "wire/Version.h"

namespace release_check {

namespace {

// Comparing sets ignores the order of the names, but also hides duplicates, which CheckOffer
// therefore looks for first.
std::set<std::string> AsSet(const std::vector<std::string>& names) {
    return {names.begin(), names.end()};
}

}  // namespace

AnswerHeaders ReadAnswerHeaders(const std::string& headers) {
    return {LastHeaderValue(headers, kDelegationHeader), LastHeaderValue(headers, kManifestHeader),
            LastHeaderValue(headers, kAnswerSignatureHeader)};
}

std::optional<std::string> CheckAnswer(const AnswerHeaders& headers,
                                       const AnswerStatement& statement,
                                       const std::vector<std::string>& packageKeys,
                                       const std::string& edition, std::int64_t now) {
    if (headers.signature.empty() || headers.delegationHex.empty()) {
        return "the answer is not signed";
    }
    const auto delegationText = DecodeHex(headers.delegationHex, headers.delegationHex.size() / 2);
    if (!delegationText) {
        return "the answer's delegation is not hex";
    }
    std::string problem;
    // The edition, expiry and online key may be believed only once the delegation has opened under
    // packageKeys.
    const auto delegation = OpenDelegation(*delegationText, packageKeys, problem);
    if (!delegation) {
        return "the answer's delegation is refused: " + problem;
    }
    if (delegation->edition != edition) {
        return "the answer's delegation is for the edition " + delegation->edition;
    }
    // The moment of expiry already counts as expired: with expires at 1000, a now of 999 passes
    // and 1000 does not.
    if (delegation->expires <= now) {
        return "the answer's delegation expired at " + FormatUtcTime(delegation->expires);
    }
    // The statement holds the query as well as the answer, so a genuine answer to another query
    // fails here.
    if (!VerifyAnswer(statement, headers.signature, delegation->onlineKey)) {
        return "the answer's signature does not match this query and answer";
    }
    return std::nullopt;
}

std::optional<std::string> CheckRelease(const ReleaseManifest& manifest,
                                        const Installation& installation) {
    const std::string release =
        "the release " + manifest.version + " (sequence " + std::to_string(manifest.sequence) + ")";
    if (manifest.edition != installation.edition) {
        return release + " is for the edition " + manifest.edition;
    }
    // An equal sequence passes, so the release installed last can be named again: with a floor of
    // 7, 6 is refused and 7 is not.
    if (manifest.sequence < installation.floorSequence) {
        return release + " is older than the release " + installation.floorVersion +
               " installed here (sequence " + std::to_string(installation.floorSequence) + ")";
    }
    if (manifest.expires <= installation.now) {
        return release + " expired at " + FormatUtcTime(manifest.expires);
    }
    if (!VersionInsidePrefix(manifest.version, installation.versionPin)) {
        return release + " lies outside the organisation's version pin " + installation.versionPin;
    }
    // A rollback mark lifts only the version comparison; edition, sequence, expiry and pin have
    // already been enforced above. A first installation has no real version to fall below.
    if (installation.firstInstallation ||
        CompareVersions(manifest.version, installation.version) >= 0 || manifest.rollback) {
        return std::nullopt;
    }
    // Below the installed version: only the organisation's own pin takes an
    // installation back, and only when its policy says so.
    const bool pinnedBelow = !installation.versionPin.empty() &&
                             !VersionInsidePrefix(installation.version, installation.versionPin);
    // The release is known to lie inside the pin here, so an installed version outside it means
    // that the pin asks for the step back. With a pin covering 2.x, going from 3.1 to 2.9 needs
    // rollbackToPin, while going from 2.9 to 2.8 is refused even with it.
    if (pinnedBelow && installation.rollbackToPin) {
        return std::nullopt;
    }
    return release + " is older than the installed version " + installation.version +
           (pinnedBelow ? ", and RollbackToTargetVersion does not allow going back to the pin"
                        : ", and not marked as a rollback");
}

std::optional<std::string> CheckOffer(const ReleaseManifest& manifest,
                                      const std::string& installedVersion,
                                      const std::vector<std::string>& offeredNames) {
    const std::set<std::string> offered = AsSet(offeredNames);
    // The names a, a shrink to a set of one and are refused; without this they would pass as a
    // single a.
    if (offered.size() != offeredNames.size()) {
        return "the answer offers a package twice";
    }
    if (offered == AsSet(manifest.OfferFor(installedVersion))) {
        return std::nullopt;
    }
    // The delta chain must be the one listed for exactly this installed version, and complete: a
    // part of it does not equal the set.
    const auto deltas = manifest.deltas.find(installedVersion);
    if (deltas != manifest.deltas.end() && offered == AsSet(deltas->second)) {
        return std::nullopt;
    }
    // The offer is refused whatever this loop finds; it only picks the clearer message, naming the
    // first package unknown to the manifest.
    for (const std::string& name : offeredNames) {
        if (manifest.Find(name) == nullptr) {
            return "the answer offers " + name + ", which is no package of the release " +
                   manifest.version;
        }
    }
    return "the answer's packages are not those the release " + manifest.version +
           " gives the version " + installedVersion;
}

}  // namespace release_check
