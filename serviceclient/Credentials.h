#pragma once

#include <cstdint>
#include <string>

// The service credentials, kept AES-encrypted and hex-encoded in
// autoupdate.ini beside the executable:
//
//   [main] adk   = the AES-128 key, in hex
//   [msg]  adkv1 = the application key, encrypted
//   [msg]  ads   = the signing secret, encrypted
//
// An encrypted value is the UTF-8 plain text, zero-padded to whole 16-byte
// blocks, encrypted with AES-128-ECB under adk and written in hex.

// The decrypted application key in the ANSI code page; empty when missing.
// Both readers read the file afresh on every call.
std::string ReadAppKey();

// The decrypted signing secret in the ANSI code page; empty when missing.
std::string ReadSigningSecret();

// Hex text to plain text in the ANSI code page; the zero padding and anything
// after the first zero byte are dropped. Empty input gives an empty result.
std::string DecryptSetting(const std::string& hexText, const std::uint8_t* key);

// Appends the raw AES-128-ECB decryption of hexText under the 16 key bytes to
// out, padding included. A partial last block is dropped.
void AesDecryptHex(const std::string& hexText, std::string& out, const std::uint8_t* key);
