// The bytes a trusted load balancer sends first, as the reference service
// reads a PROXY protocol header from them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/http/ProxyProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using update_service::ProxyHeader;
    const ProxyHeader header = update_service::ReadProxyHeader(data, size);
    if (header.read == ProxyHeader::Read::Done &&
        (header.length == 0 || header.length > size ||
         header.length > update_service::kLongestProxyHeader)) {
        std::abort();  // a header is never longer than what was read
    }
    return 0;
}
