#include "wire/SignedAnswer.h"

#include <algorithm>

#include "encoding/Digest.h"
#include "encoding/Hex.h"
#include "wire/Ed25519.h"
#include "wire/PackageReport.h"
#include "wire/SigningKey.h"

namespace {

constexpr char kStatementFirstLine[] = "autoupdate answer 1";
constexpr std::size_t kSha256Bytes = 32;

std::string Sha256Of(const std::string& bytes) {
    return Sha256Hex(bytes.data(), bytes.size());
}

}  // namespace

std::string AnswerStatement::Text() const {
    return std::string(kStatementFirstLine) + "\nnonce " + nonce + "\nrequest " +
           Sha256Of(request) + "\nanswer " + Sha256Of(answer) + "\nmanifest " +
           (manifest.empty() ? "none" : manifest) + "\n";
}

std::string SignAnswer(const AnswerStatement& statement, const SigningKey& onlineKey) {
    return LowercaseHex(onlineKey.Sign(statement.Text()));
}

bool VerifyAnswer(const AnswerStatement& statement, const std::string& signatureHex,
                  const std::string& onlineKey) {
    const auto signature = DecodeHex(signatureHex, ed25519::kSignatureBytes);
    return signature && IsLowercaseHex(statement.nonce, kNonceBytes) &&
           ed25519::Verify(statement.Text(), *signature, onlineKey);
}

std::string NewNonce() {
    return RandomHex(kNonceBytes);
}

std::optional<ManifestReference> ParseManifestReference(const std::string& value) {
    const std::string https = "https://";
    const auto space = value.find(' ');
    if (space == std::string::npos || value.compare(0, https.size(), https) != 0) {
        return std::nullopt;
    }
    ManifestReference reference;
    reference.url = value.substr(0, space);
    reference.sha256 = value.substr(space + 1);
    reference.name = reference.url.substr(reference.url.find_last_of('/') + 1);
    const bool plainUrl = std::all_of(reference.url.begin(), reference.url.end(), [](char c) {
        return c > ' ' && c < 0x7F && c != '?' && c != '#';
    });
    if (!plainUrl || !IsPlainReportName(reference.name) ||
        !IsLowercaseHex(reference.sha256, kSha256Bytes)) {
        return std::nullopt;
    }
    return reference;
}
