#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace update_service {

// The PROXY protocol's header, which a load balancer sends before the
// client's bytes to say whom it forwards (version 1, a text line, and
// version 2, binary; haproxy's proxy-protocol.txt).
struct ProxyHeader {
    enum class Read {
        NeedMore,  // a header's beginning: more bytes may complete it
        None,      // the bytes begin no header (TLS, say)
        Bad,       // a header, but out of form
        Done,
    };
    Read read = Read::None;
    std::size_t length = 0;  // the header's bytes, when Done
    // The client's address, when Done; empty for a header that names none
    // (version 1 "UNKNOWN", version 2 LOCAL or a family other than TCP over
    // IPv4 or IPv6): the peer is then the client.
    std::string source;
};

// The longest header read: version 1's limit, and version 2's fixed part
// with the addresses of IPv6 and room for what may follow them.
inline constexpr std::size_t kLongestProxyHeader = 536;

// Reads a header at the start of the size bytes at data.
ProxyHeader ReadProxyHeader(const std::uint8_t* data, std::size_t size);

}  // namespace update_service
