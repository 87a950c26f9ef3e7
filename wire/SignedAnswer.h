#pragma once

#include <cstddef>
#include <optional>
#include <string>

class SigningKey;

// A signed answer: the service's online key (which a delegation names)
// signs each update answer together with the query it answers, so that an
// answer replayed from another query, or changed on the way, is refused.
// The updater sends a fresh nonce with each query; the answer's headers
// carry the delegation, the release manifest it names and the signature.

// Request header: 64 lowercase hex digits, 256 random bits.
inline constexpr char kNonceHeader[] = "X-Autoupdate-Nonce";
inline constexpr std::size_t kNonceBytes = 32;
// Answer headers: the signed delegation in hex; where the manifest lies and
// its SHA-256 ("URL SHA256"); the signature in 128 hex digits.
inline constexpr char kDelegationHeader[] = "X-Autoupdate-Delegation";
inline constexpr char kManifestHeader[] = "X-Autoupdate-Release-Manifest";
inline constexpr char kAnswerSignatureHeader[] = "X-Autoupdate-Answer-Signature";

// What the online key signs for one answer. Its text:
//
//   autoupdate answer 1
//   nonce <the query's nonce>
//   request <SHA-256 of the query's body>
//   answer <SHA-256 of the answer's body>
//   manifest <URL SHA256 of the manifest it names, or "none">
struct AnswerStatement {
    std::string nonce;
    std::string request;   // the query's body, hashed in the text
    std::string answer;    // the answer's body, hashed in the text
    std::string manifest;  // the manifest header's value; empty for none

    std::string Text() const;
};

// The signature header's value for statement.
std::string SignAnswer(const AnswerStatement& statement, const SigningKey& onlineKey);

// Whether signatureHex is onlineKey's (32 raw bytes) signature of statement.
bool VerifyAnswer(const AnswerStatement& statement, const std::string& signatureHex,
                  const std::string& onlineKey);

// A fresh nonce, from the system's random source; empty when it fails.
std::string NewNonce();

// The manifest header's value read: where the manifest lies, its file name
// (the URL's last part) and its SHA-256; nullopt when it is not "URL SHA256"
// with an https URL ending in a plain file name, and 64 lowercase hex.
struct ManifestReference {
    std::string url;
    std::string name;
    std::string sha256;
};
std::optional<ManifestReference> ParseManifestReference(const std::string& value);
