#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

struct evp_pkey_st;
struct evp_md_ctx_st;

// An Ed25519 private key, read from its PEM file: the vendor's offline key
// in the packager, the service's online key in the service. Never written
// anywhere by this class, never printed.
class SigningKey {
public:
    // The key in the PEM file at path; nullopt, with the reason in problem,
    // when there is none or it is not an Ed25519 key.
    static std::optional<SigningKey> Load(const std::string& path, std::string& problem);

    // The 64-byte signature over size bytes at data; empty when signing
    // failed.
    std::string Sign(const void* data, std::size_t size) const;
    std::string Sign(const std::string& message) const {
        return Sign(message.data(), message.size());
    }

    // The raw 32-byte public key.
    std::string PublicKey() const;

private:
    SigningKey(std::shared_ptr<evp_pkey_st> key, std::shared_ptr<const evp_md_ctx_st> prepared)
        : key_(std::move(key)), prepared_(std::move(prepared)) {}

    std::shared_ptr<evp_pkey_st> key_;
    // Set up for signing once: the service signs every answer, and a copy
    // costs less than OpenSSL's lookup of the algorithm. Copies, made by any
    // thread, only read it.
    std::shared_ptr<const evp_md_ctx_st> prepared_;
};
