/*
 * Parses, compares and groups IP addresses, and picks the client's address out of a forwarding
 * header. BytesOf brings both families to 16 bytes plus an IPv4 flag, and the network tests and
 * grouping keys build on that form. IPv4 prefix lengths are therefore shifted by the 96 mapping
 * bits wherever bytes are compared or copied.
 */
#include "server/http/ClientAddress.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>

namespace update_service {

namespace {

constexpr int kV4Bits = 32;
constexpr int kV6Bits = 128;
constexpr int kMachinePrefixBits = 64;
// The networks an operator would group reports by: a site's, a home's.
constexpr int kV4NetworkBits = 24;
constexpr int kV6NetworkBits = 48;

// The address's 16 bytes, an IPv4 address mapped into them; nullopt when
// text is no address.
std::optional<std::pair<std::array<std::uint8_t, 16>, bool>> BytesOf(const std::string& text) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(text, error);
    if (error) {
        return std::nullopt;
    }
    if (address.is_v4()) {
        return std::make_pair(
            boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4())
                .to_bytes(),
            true);
    }
    const auto v6 = address.to_v6();
    // Without this, an IPv4 client seen through a dual-stack socket would match no IPv4 network.
    if (v6.is_v4_mapped()) {
        return std::make_pair(v6.to_bytes(), true);
    }
    return std::make_pair(v6.to_bytes(), false);
}

bool SamePrefix(const std::array<std::uint8_t, 16>& a, const std::array<std::uint8_t, 16>& b,
                int bits) {
    for (int i = 0; i < bits / 8; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    const int rest = bits % 8;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - rest));
    return rest == 0 || (a[bits / 8] & mask) == (b[bits / 8] & mask);
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The network of address, its first bits kept ("a.b.c.0/24", "x:y:z::/48");
// v4Bits for IPv4 and v6Bits for IPv6 as whole bytes, 32 and 128 keeping the
// address itself. An address that does not read as one is its own network.
std::string Prefix(const std::string& address, int v4Bits, int v6Bits) {
    const auto bytes = BytesOf(address);
    if (!bytes) {
        return address;
    }
    const bool v4 = bytes->second;
    const int bits = v4 ? v4Bits : v6Bits;
    const int whole = v4 ? kV4Bits : kV6Bits;
    const int skipped = v4 ? kV6Bits - kV4Bits : 0;  // the IPv4 address's mapping
    std::array<std::uint8_t, 16> kept{};
    // An IPv4 /24 copies (96 + 24) / 8 = 15 bytes and leaves the last one zero. The mapping bytes
    // must be among them, as the conversion back to IPv4 throws on an address that is not mapped.
    std::copy_n(bytes->first.begin(), (skipped + bits) / 8, kept.begin());
    const auto v6 = boost::asio::ip::make_address_v6(kept);
    const std::string text =
        v4 ? boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string()
           : v6.to_string();
    // The text is rebuilt from the bytes, so different spellings of one IPv6 address share a key.
    return bits == whole ? text : text + "/" + std::to_string(bits);
}

}  // namespace

std::optional<Network> Network::Parse(const std::string& cidr) {
    const auto slash = cidr.find('/');
    const auto bytes = BytesOf(cidr.substr(0, slash));
    if (!bytes) {
        return std::nullopt;
    }
    Network network;
    network.bytes = bytes->first;
    network.v4 = bytes->second;
    const int width = network.v4 ? kV4Bits : kV6Bits;
    network.prefix = width;
    if (slash != std::string::npos) {
        const std::string digits = cidr.substr(slash + 1);
        if (digits.empty() || digits.size() > 3 ||
            !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isdigit(c); }) ||
            std::stoi(digits) > width) {
            return std::nullopt;
        }
        network.prefix = std::stoi(digits);
    }
    return network;
}

// Families never mix: "::/0" contains no IPv4 address.
bool Network::Contains(const std::string& address) const {
    const auto bytes = BytesOf(address);
    if (!bytes || bytes->second != v4) {
        return false;
    }
    return SamePrefix(bytes->first, this->bytes, (v4 ? kV6Bits - kV4Bits : 0) + prefix);
}

bool InAny(const std::vector<Network>& networks, const std::string& address) {
    return std::any_of(networks.begin(), networks.end(),
                       [&](const Network& network) { return network.Contains(address); });
}

std::string BoundKey(const std::string& address) {
    return Prefix(address, kV4Bits, kMachinePrefixBits);
}

std::string ReportingNetwork(const std::string& address) {
    return Prefix(address, kV4NetworkBits, kV6NetworkBits);
}

std::string ClientFromForwardedFor(const std::string& header, const std::string& peer,
                                   const std::vector<Network>& trusted) {
    // With no trusted networks configured InAny is false, so the header is ignored.
    if (header.empty() || !InAny(trusted, peer)) {
        return peer;
    }
    std::vector<std::string> hops;
    // The bound is inclusive so that a trailing comma yields an empty last hop, which then fails
    // to parse and gives the peer.
    for (std::size_t start = 0; start <= header.size();) {
        const auto comma = std::min(header.find(',', start), header.size());
        hops.push_back(Trimmed(header.substr(start, comma - start)));
        start = comma + 1;
    }
    for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
        if (!BytesOf(*hop)) {
            return peer;  // a hop we cannot read: nothing left of it is believed
        }
        if (!InAny(trusted, *hop)) {
            return boost::asio::ip::make_address(*hop).to_string();
        }
    }
    return peer;
}

}  // namespace update_service
