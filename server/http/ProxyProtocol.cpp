/*
 * Recognises and decodes a PROXY protocol header in the first bytes of a connection.
 * ReadProxyHeader compares the bytes with both signatures and passes a full match to the text or
 * the binary reader. No state is kept between calls: after NeedMore the caller comes again with
 * the same bytes and more behind them. Only Done carries a length, the number of bytes to skip
 * before the client's own data.
 */
#include "server/http/ProxyProtocol.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>

namespace update_service {

namespace {

constexpr char kV1Signature[] = "PROXY ";
constexpr std::size_t kV1Longest = 107;  // with its CRLF
constexpr std::uint8_t kV2Signature[] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                         0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
constexpr std::size_t kV2Fixed = 16;
constexpr std::uint8_t kV2Version = 0x20;
constexpr std::uint8_t kV2Local = 0x00;
constexpr std::uint8_t kV2Proxy = 0x01;
constexpr std::uint8_t kV2TcpOverIpv4 = 0x11;
constexpr std::uint8_t kV2TcpOverIpv6 = 0x21;
constexpr std::size_t kV2Ipv4Addresses = 12;
constexpr std::size_t kV2Ipv6Addresses = 36;

// Whether the size bytes at data agree with the first of signature.
bool Begins(const std::uint8_t* data, std::size_t size, const std::uint8_t* signature,
            std::size_t length) {
    // Compares only the bytes both sides have, so a shorter piece that agrees so far counts as a
    // match; callers must check size before they take the signature as complete.
    return std::memcmp(data, signature, std::min(size, length)) == 0;
}

ProxyHeader Bad() {
    return {ProxyHeader::Read::Bad, 0, ""};
}

// "PROXY TCP4|TCP6 SOURCE DESTINATION SPORT DPORT\r\n", or "PROXY UNKNOWN ...".
ProxyHeader ReadVersion1(const std::uint8_t* data, std::size_t size) {
    // The search stops at 107 bytes, so the CRLF must end within them. Without one, 60 bytes give
    // NeedMore, while 107 or more give Bad, which bounds the wait.
    const std::uint8_t* end = std::search(data, data + std::min(size, kV1Longest),
                                          reinterpret_cast<const std::uint8_t*>("\r\n"),
                                          reinterpret_cast<const std::uint8_t*>("\r\n") + 2);
    if (end == data + std::min(size, kV1Longest)) {
        return size < kV1Longest ? ProxyHeader{ProxyHeader::Read::NeedMore, 0, ""} : Bad();
    }
    const std::string line(reinterpret_cast<const char*>(data),
                           static_cast<std::size_t>(end - data));
    const std::size_t length = line.size() + 2;
    std::istringstream words(line.substr(sizeof(kV1Signature) - 1));
    std::string family, source, destination, sourcePort, destinationPort, more;
    words >> family;
    if (family == "UNKNOWN") {
        // Whatever follows UNKNOWN is ignored, but its bytes still count in length.
        return {ProxyHeader::Read::Done, length, ""};
    }
    // Exactly five words must follow the signature: a missing or a sixth one is refused. The
    // stream skips runs of blanks, so doubled spaces need the separate search.
    if (!(words >> source >> destination >> sourcePort >> destinationPort) || (words >> more) ||
        (family != "TCP4" && family != "TCP6") || line.find("  ") != std::string::npos) {
        return Bad();
    }
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(source, error);
    if (error || address.is_v4() != (family == "TCP4")) {
        return Bad();
    }
    return {ProxyHeader::Read::Done, length, address.to_string()};
}

// The binary form: signature, version and command, family, length, addresses.
ProxyHeader ReadVersion2(const std::uint8_t* data, std::size_t size) {
    if (size < kV2Fixed) {
        return {ProxyHeader::Read::NeedMore, 0, ""};
    }
    const std::uint8_t versionAndCommand = data[12];
    const std::uint8_t family = data[13];
    // The length is big-endian: bytes 0x01 0x02 give 258. It counts what follows the 16 fixed
    // bytes.
    const std::size_t rest = static_cast<std::size_t>(data[14]) << 8 | data[15];
    // Checked before waiting for the rest: with a limit of 536, a rest above 520 is refused at
    // once instead of being asked for.
    if ((versionAndCommand & 0xF0) != kV2Version || kV2Fixed + rest > kLongestProxyHeader) {
        return Bad();
    }
    const std::uint8_t command = versionAndCommand & 0x0F;
    if (command != kV2Local && command != kV2Proxy) {
        return Bad();
    }
    if (size < kV2Fixed + rest) {
        return {ProxyHeader::Read::NeedMore, 0, ""};
    }
    const std::size_t length = kV2Fixed + rest;
    const std::uint8_t* addresses = data + kV2Fixed;
    if (command == kV2Local) {
        return {ProxyHeader::Read::Done, length, ""};
    }
    if (family == kV2TcpOverIpv4) {
        // More than the addresses is allowed; the surplus is skipped because length covers the
        // whole rest.
        if (rest < kV2Ipv4Addresses) {
            return Bad();
        }
        // The source address comes first in the block, so its 4 bytes are enough here.
        std::array<unsigned char, 4> source{};
        std::copy_n(addresses, source.size(), source.begin());
        return {ProxyHeader::Read::Done, length, boost::asio::ip::address_v4(source).to_string()};
    }
    if (family == kV2TcpOverIpv6) {
        if (rest < kV2Ipv6Addresses) {
            return Bad();
        }
        std::array<unsigned char, 16> source{};
        std::copy_n(addresses, source.size(), source.begin());
        const boost::asio::ip::address_v6 address(source);
        // An IPv4 client written as a mapped IPv6 address is given in plain IPv4 form, so it reads
        // the same as over IPv4.
        return {
            ProxyHeader::Read::Done, length,
            address.is_v4_mapped()
                ? boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address).to_string()
                : address.to_string()};
    }
    return {ProxyHeader::Read::Done, length, ""};  // UNIX sockets, UDP, unspecified
}

}  // namespace

ProxyHeader ReadProxyHeader(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return {ProxyHeader::Read::NeedMore, 0, ""};
    }
    // The signatures differ in their first byte, so at most one can match, even when a single byte
    // has arrived.
    if (Begins(data, size, kV2Signature, sizeof(kV2Signature))) {
        return size < sizeof(kV2Signature) ? ProxyHeader{ProxyHeader::Read::NeedMore, 0, ""}
                                           : ReadVersion2(data, size);
    }
    const auto* v1 = reinterpret_cast<const std::uint8_t*>(kV1Signature);
    if (Begins(data, size, v1, sizeof(kV1Signature) - 1)) {
        return size < sizeof(kV1Signature) - 1 ? ProxyHeader{ProxyHeader::Read::NeedMore, 0, ""}
                                               : ReadVersion1(data, size);
    }
    // The first bytes already disagree with both signatures, so waiting for more could not change
    // the result.
    return {ProxyHeader::Read::None, 0, ""};
}

}  // namespace update_service
