#include "wire/Delegation.h"

#include "encoding/Hex.h"
#include "wire/Ed25519.h"
#include "wire/PackageReport.h"
#include "wire/SignedText.h"
#include "wire/UtcTime.h"

std::string SerializeDelegation(const Delegation& delegation) {
    return std::string(kDelegationFirstLine) + "\nedition " + delegation.edition + "\nkey " +
           LowercaseHex(delegation.onlineKey) + "\nexpires " + FormatUtcTime(delegation.expires) +
           "\n";
}

std::optional<Delegation> ParseDelegation(const std::string& body, std::string& problem) {
    // Exactly four lines, in this order.
    const std::string edition = "\nedition ", key = "\nkey ", expires = "\nexpires ";
    const std::string header = kDelegationFirstLine;
    const auto editionAt = body.find(edition);
    const auto keyAt = body.find(key);
    const auto expiresAt = body.find(expires);
    if (body.compare(0, header.size(), header) != 0 || editionAt != header.size() ||
        keyAt == std::string::npos || expiresAt == std::string::npos || keyAt < editionAt ||
        expiresAt < keyAt || body.empty() || body.back() != '\n') {
        problem = "not a delegation";
        return std::nullopt;
    }
    Delegation delegation;
    delegation.edition =
        body.substr(editionAt + edition.size(), keyAt - editionAt - edition.size());
    const std::string keyHex = body.substr(keyAt + key.size(), expiresAt - keyAt - key.size());
    const std::string until =
        body.substr(expiresAt + expires.size(), body.size() - 1 - expiresAt - expires.size());
    const auto raw = IsLowercaseHex(keyHex, ed25519::kPublicKeyBytes)
                         ? DecodeHex(keyHex, ed25519::kPublicKeyBytes)
                         : std::nullopt;
    const auto time = ParseUtcTime(until);
    if (!IsPlainReportName(delegation.edition) || !raw || !time) {
        problem = "a delegation whose edition, key or expiry is out of form";
        return std::nullopt;
    }
    delegation.onlineKey = *raw;
    delegation.expires = *time;
    // Nothing between or after the four lines.
    if (SerializeDelegation(delegation) != body) {
        problem = "not a delegation";
        return std::nullopt;
    }
    return delegation;
}

std::optional<Delegation> OpenDelegation(const std::string& text,
                                         const std::vector<std::string>& packageKeys,
                                         std::string& problem) {
    const auto body = signed_text::Open(text, packageKeys);
    if (!body) {
        problem = "the delegation's signature is not the vendor's";
        return std::nullopt;
    }
    return ParseDelegation(*body, problem);
}
