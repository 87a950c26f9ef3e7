// Whom a request comes from behind load balancers: networks, the PROXY
// protocol's header, X-Forwarded-For, and the key a bound counts under.
#include "server/http/ClientAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/http/ProxyProtocol.h"

namespace {

using update_service::BoundKey;
using update_service::ClientFromForwardedFor;
using update_service::Network;
using update_service::ProxyHeader;
using update_service::ReadProxyHeader;

// Contains takes its address as text, so text that is no address is simply outside. A network
// without a prefix length holds one address alone, and an IPv4 address in its IPv6 form is judged
// as IPv4.
TEST(NetworkTest, NetworksHoldTheirAddressesAlone) {
    const struct {
        const char* network;
        const char* address;
        bool inside;
    } cases[] = {
        {"10.0.0.0/8", "10.255.1.2", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.0.2.128/25", "192.0.2.200", true},
        {"192.0.2.128/25", "192.0.2.127", false},
        {"192.0.2.7", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.8", false},
        {"10.0.0.0/8", "::ffff:10.1.1.1", true},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"::/0", "10.0.0.1", false},  // an IPv6 network holds no IPv4 address
        {"0.0.0.0/0", "2001:db8::1", false},
        {"10.0.0.0/8", "not an address", false},
    };
    for (const auto& c : cases) {
        const auto network = Network::Parse(c.network);
        // An ASSERT, as the next line dereferences the result; with EXPECT there, one wrong case
        // does not hide those after it.
        ASSERT_TRUE(network) << c.network;
        EXPECT_EQ(network->Contains(c.address), c.inside) << c.network << " " << c.address;
    }
    // A prefix length must fit its family: 33 is one more than IPv4's 32 bits, 129 one more than
    // IPv6's 128.
    for (const char* refused : {"10.0.0.0/33", "2001:db8::/129", "10.0.0.0/", "10.0.0.0/x",
                                "10.0.0/8", "", "/8", "10.0.0.0/-1"}) {
        EXPECT_FALSE(Network::Parse(refused)) << refused;
    }
}

// One machine holds a whole IPv6 /64: a bound counts it once.
TEST(NetworkTest, ABoundCountsAnIpv6AddressByIts64) {
    EXPECT_EQ(BoundKey("192.0.2.1"), "192.0.2.1");
    // Both spellings of an IPv4 address need one key, or a client would have a separate count
    // under each.
    EXPECT_EQ(BoundKey("::ffff:192.0.2.1"), "192.0.2.1");
    // Four groups of 16 bits make the 64 that are kept, here 2001:db8:1:2; the lower half does not
    // change the key.
    EXPECT_EQ(BoundKey("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
    EXPECT_EQ(BoundKey("2001:db8:1:2:ffff:ffff:ffff:ffff"), "2001:db8:1:2::/64");
    EXPECT_NE(BoundKey("2001:db8:1:3::1"), BoundKey("2001:db8:1:2::1"));
}

TEST(ReportingNetworkTest, AnIPv4AddressIsItsSlash24AndAnIPv6ItsSlash48) {
    const std::pair<const char*, const char*> cases[] = {
        {"192.0.2.1", "192.0.2.0/24"},
        {"192.0.2.255", "192.0.2.0/24"},
        {"::ffff:192.0.2.9", "192.0.2.0/24"},
        {"127.3.4.5", "127.3.4.0/24"},
        {"2001:db8:1:2:3::1", "2001:db8:1::/48"},
        {"2001:db8:1:ffff:ffff:ffff:ffff:ffff", "2001:db8:1::/48"},
        {"not an address", "not an address"},
        {"", ""},
    };
    for (const auto& [address, network] : cases) {
        EXPECT_EQ(update_service::ReportingNetwork(address), network) << address;
    }
}

TEST(ForwardedForTest, TheClientIsTheLastHopThatIsNoTrustedProxy) {
    const std::vector<Network> trusted = {*Network::Parse("10.0.0.0/8"),
                                          *Network::Parse("2001:db8:f::/48")};
    const struct {
        const char* header;
        const char* peer;
        const char* client;
    } cases[] = {
        {"203.0.113.7", "10.0.0.1", "203.0.113.7"},
        {"198.51.100.1, 203.0.113.7", "10.0.0.1", "203.0.113.7"},  // the first is the client's word
        {"203.0.113.7, 10.2.2.2", "10.0.0.1", "203.0.113.7"},      // through two proxies of ours
        {"203.0.113.7,10.2.2.2 ,  10.3.3.3", "10.0.0.1", "203.0.113.7"},
        {"2001:db8::7, 2001:db8:f::1", "10.0.0.1", "2001:db8::7"},
        {"203.0.113.7", "192.0.2.50", "192.0.2.50"},  // an untrusted peer's word is not taken
        {"", "10.0.0.1", "10.0.0.1"},
        {"10.2.2.2", "10.0.0.1", "10.0.0.1"},  // only proxies: the peer
        {"unknown, 203.0.113.7", "10.0.0.1", "203.0.113.7"},
        {"203.0.113.7, garbage", "10.0.0.1", "10.0.0.1"},  // a hop we cannot read
        {"203.0.113.7, ", "10.0.0.1", "10.0.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ClientFromForwardedFor(c.header, c.peer, trusted), c.client)
            << "\"" << c.header << "\" from " << c.peer;
    }
}

ProxyHeader Read(const std::string& bytes) {
    return ReadProxyHeader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// The length is given because the literal holds a NUL, where a string made from the pointer alone
// would end.
const std::string kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);

TEST(ProxyProtocolTest, ReadsBothVersionsAndNothingElse) {
    using Read = ProxyHeader::Read;
    // The signature's 12 bytes, 4 more and the 12 announced by 0x000c make the length of 28
    // expected below.
    const std::string v2Tcp4 = kV2Signature + std::string("\x21\x11\x00\x0c", 4) +
                               std::string("\xc0\x00\x02\x01\xc6\x33\x64\x02\xdc\x04\x01\xbb", 12);
    // Announces 0x24, so 36 bytes follow: 12 + 4 + 36 = 52.
    std::string v2Tcp6 = kV2Signature + std::string("\x21\x21\x00\x24", 4);
    v2Tcp6 += std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x07" +
              std::string(16, '\0') + "\x01\xbb\x01\xbb";
    // The length covers the header alone: the first case has two more bytes after its 45. NeedMore
    // is for a beginning that may still become a header. Bad does not wait for the rest: a wrong
    // version, command or announced length is refused with only 16 bytes there.
    const struct {
        std::string bytes;
        Read read;
        std::size_t length;
        const char* source;
    } cases[] = {
        {"PROXY TCP4 192.0.2.1 198.51.100.2 56324 443\r\n\x16\x03", Read::Done, 45, "192.0.2.1"},
        {"PROXY TCP6 2001:db8::1 2001:db8::2 56324 443\r\n", Read::Done, 46, "2001:db8::1"},
        {"PROXY UNKNOWN\r\n", Read::Done, 15, ""},
        {"PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", Read::Done, 35, ""},
        {"PROXY TCP4 2001:db8::1 2001:db8::2 1 2\r\n", Read::Bad, 0, ""},  // not IPv4
        {"PROXY TCP4 192.0.2.1\r\n", Read::Bad, 0, ""},
        {"PROXY TCP4 192.0.2.1 198.51.100.2 1 2 3\r\n", Read::Bad, 0, ""},
        {"PROXY UDP4 192.0.2.1 198.51.100.2 1 2\r\n", Read::Bad, 0, ""},
        {"PROXY TCP4 192.0.2.1 198.51.100.2 1" + std::string(100, ' ') + "2\r\n", Read::Bad, 0, ""},
        {"PROXY TCP4 192.0.2.1", Read::NeedMore, 0, ""},
        {"PROX", Read::NeedMore, 0, ""},
        {"", Read::NeedMore, 0, ""},
        {v2Tcp4, Read::Done, 28, "192.0.2.1"},
        {v2Tcp6, Read::Done, 52, "2001:db8::7"},
        {kV2Signature + std::string("\x20\x00\x00\x00", 4), Read::Done, 16, ""},  // LOCAL
        {kV2Signature + std::string("\x21\x31\x00\x00", 4), Read::Done, 16, ""},  // UNIX
        {kV2Signature + std::string("\x21\x11\x00\x04", 4) + "abcd", Read::Bad, 0, ""},
        {kV2Signature + std::string("\x11\x11\x00\x0c", 4), Read::Bad, 0, ""},  // version 1 bits
        {kV2Signature + std::string("\x2f\x11\x00\x0c", 4), Read::Bad, 0, ""},  // a command
        {kV2Signature + std::string("\x21\x11\xff\xff", 4), Read::Bad, 0, ""},  // too long
        {v2Tcp4.substr(0, 20), Read::NeedMore, 0, ""},
        {kV2Signature.substr(0, 5), Read::NeedMore, 0, ""},
        {"\x16\x03\x01\x00\xc8\x01", Read::None, 0, ""},
        {"GET / HTTP/1.1\r\n", Read::None, 0, ""},
    };
    for (const auto& c : cases) {
        // The alias above hides the helper of the same name; the :: reaches it.
        const ProxyHeader header = ::Read(c.bytes);
        EXPECT_EQ(header.read, c.read) << c.bytes;
        EXPECT_EQ(header.length, c.length) << c.bytes;
        EXPECT_EQ(header.source, c.source) << c.bytes;
    }
}

}  // namespace
