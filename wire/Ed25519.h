#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Ed25519, as the vendor's keys sign: raw 32-byte public keys and raw
// 64-byte signatures.
namespace ed25519 {

inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

// Whether signature is publicKey's signature over message.
bool Verify(const std::string& message, const std::string& signature, const std::string& publicKey);

// Whether one of publicKeys made signature over message: an updater trusts
// the old and the new key while a key rotates.
bool VerifyAny(const std::string& message, const std::string& signature,
               const std::vector<std::string>& publicKeys);

}  // namespace ed25519
