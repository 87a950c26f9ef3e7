#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace update_service {

// A network in CIDR form ("10.0.0.0/8", "2001:db8::/32"); an IPv4 address
// in IPv6 form (::ffff:a.b.c.d) counts as the IPv4 address.
struct Network {
    std::array<std::uint8_t, 16> bytes{};
    bool v4 = false;
    int prefix = 0;

    static std::optional<Network> Parse(const std::string& cidr);
    bool Contains(const std::string& address) const;
};

// Whether address lies in any of networks.
bool InAny(const std::vector<Network>& networks, const std::string& address);

// What a bound per address counts for address: the address itself for
// IPv4, its /64 for IPv6, where one machine holds a whole /64. An address
// that does not read as one is its own key.
std::string BoundKey(const std::string& address);

// The network address reports from, as an operator would group them: its
// IPv4 /24 ("192.0.2.0/24"), its IPv6 /48 ("2001:db8:1::/48"). An address
// that does not read as one is its own network.
std::string ReportingNetwork(const std::string& address);

// The client behind a proxy, from the X-Forwarded-For header a trusted
// proxy (peer) added to: the last address in it that is not itself a
// trusted proxy, the hops being added from the left. The peer when the
// header is empty, malformed, or names only trusted proxies; only a peer
// that is itself trusted is believed at all.
std::string ClientFromForwardedFor(const std::string& header, const std::string& peer,
                                   const std::vector<Network>& trusted);

}  // namespace update_service
