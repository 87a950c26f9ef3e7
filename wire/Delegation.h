#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The vendor's offline key lends the service's online key the right to sign
// answers, until it expires; a new online key needs a new delegation, not a
// new updater. As text (the signature line comes last, see SignedText.h):
//
//   autoupdate delegation 1
//   edition KvRendalmoorEditionDeskA64
//   key <the online public key, 64 lowercase hex digits>
//   expires 2027-03-01T00:00:00Z
//
// The online key signs answers only: a release manifest it signed is not
// the vendor's.
struct Delegation {
    std::string edition;
    std::string onlineKey;     // 32 raw bytes
    std::int64_t expires = 0;  // seconds since 1970, UTC

    bool operator==(const Delegation&) const = default;
};

inline constexpr char kDelegationFirstLine[] = "autoupdate delegation 1";

std::string SerializeDelegation(const Delegation& delegation);

// nullopt, with the reason in problem, unless body is a delegation's.
std::optional<Delegation> ParseDelegation(const std::string& body, std::string& problem);

// A signed delegation: its signature made by one of packageKeys, then its
// body parsed.
std::optional<Delegation> OpenDelegation(const std::string& text,
                                         const std::vector<std::string>& packageKeys,
                                         std::string& problem);
