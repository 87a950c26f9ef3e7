/*
 * Signs answers with an online key that a delegation vouches for. Make is the one way to get a
 * signer: it takes the key only with a delegation that opens, fits this edition, names that key
 * and is still in force. Headers then sends the delegation, as hex, beside a signature over the
 * nonce, request, answer and manifest. TicketSecret derives a further secret from the same key, so
 * that nothing more has to be configured.
 */
#include "server/answers/AnswerSigner.h"

#include "encoding/Digest.h"
#include "encoding/Hex.h"
#include "wire/Delegation.h"
#include "wire/Product.h"
#include "wire/SignedAnswer.h"
#include "wire/UtcTime.h"

namespace update_service {

std::optional<AnswerSigner> AnswerSigner::Make(SigningKey onlineKey,
                                               const std::string& delegationText,
                                               const std::string& packageKey, std::int64_t now,
                                               std::string& problem) {
    const auto delegation = OpenDelegation(delegationText, {packageKey}, problem);
    if (!delegation) {
        return std::nullopt;
    }
    if (delegation->edition != product::kEdition) {
        problem = "the delegation is for " + delegation->edition;
        return std::nullopt;
    }
    if (delegation->onlineKey != onlineKey.PublicKey()) {
        problem = "the delegation names another online key";
        return std::nullopt;
    }
    // An expiry equal to now is already too late: with expires at 1000, Make succeeds at 999 and
    // refuses at 1000.
    if (delegation->expires <= now) {
        problem = "the delegation expired at " + FormatUtcTime(delegation->expires);
        return std::nullopt;
    }
    return AnswerSigner(std::move(onlineKey), LowercaseHex(delegationText));
}

std::vector<std::pair<std::string, std::string>> AnswerSigner::Headers(
    const std::string& nonce, const std::string& request, const std::string& answer,
    const std::string& manifest) const {
    if (!IsLowercaseHex(nonce, kNonceBytes)) {
        return {};
    }
    std::vector<std::pair<std::string, std::string>> headers = {
        {kDelegationHeader, delegationHex_},
        {kAnswerSignatureHeader, SignAnswer({nonce, request, answer, manifest}, key_)}};
    // An empty manifest is still part of what was signed above; just its header is left out.
    if (!manifest.empty()) {
        headers.emplace_back(kManifestHeader, manifest);
    }
    return headers;
}

std::string AnswerSigner::TicketSecret() const {
    // Ed25519 signs alike every time: the signature of a fixed text is a
    // secret that only the key's holders can make.
    const std::string signature = key_.Sign("autoupdate report tickets 1");
    // The digest's 64 hex digits become 32 raw bytes. Changing the signed text changes the secret,
    // and tickets handed out before no longer check.
    std::string secret;
    HexDecode(Sha256Hex(signature.data(), signature.size()), secret);
    return secret;
}

}  // namespace update_service
