#pragma once

#include <cstdint>
#include <string>

// Independent implementations from OpenSSL, to check ours against.
namespace openssl_reference {

// AES-128-ECB without padding; input must be whole blocks.
std::string AesEcbEncrypt(const std::uint8_t* key, const std::string& plain);
std::string AesEcbDecrypt(const std::uint8_t* key, const std::string& cipher);

// Lowercase hex of the MD5 digest.
std::string Md5Hex(const std::string& bytes);

// A credential as autoupdate.ini holds it: the key (hex) zero-extended to 16
// bytes, the text zero-padded to whole blocks (none when it already is one),
// AES-128-ECB, lowercase hex.
std::string EncryptSetting(const std::string& keyHex, const std::string& plain);

// Ed25519 with the private key made from a 32-byte seed: its raw public key,
// and the raw 64-byte signature of message.
std::string Ed25519PublicKey(const std::string& seed);
std::string Ed25519Sign(const std::string& seed, const std::string& message);
// The same private key as a PEM file holds it.
std::string Ed25519PrivateKeyPem(const std::string& seed);

std::string ToHex(const std::string& bytes);
std::string FromHex(const std::string& hex);

}  // namespace openssl_reference
