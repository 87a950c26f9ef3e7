#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Detached package signatures: Ed25519 over a package file's bytes, made
// offline with the vendor's private key and checked against the public key
// built into the updater, so that whoever controls the service or the
// package host still cannot have the updater install their code.
namespace package_signature {

inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kPublicKeyBytes = 32;
// The signature of a package lies at its URL with this added.
inline constexpr char kSuffix[] = ".sig";

// Whether signature (64 raw bytes) is the Ed25519 signature of one of
// publicKeys (32 raw bytes each) over the file at path (ANSI).
bool Verify(const std::string& path, const std::string& signature,
            const std::vector<std::string>& publicKeys);

}  // namespace package_signature
