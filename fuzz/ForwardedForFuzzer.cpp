// An X-Forwarded-For header, as the reference service reads the client from
// it behind a trusted proxy.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzInput.h"
#include "server/http/ClientAddress.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using update_service::Network;
    static const std::vector<Network> trusted = {*Network::Parse("10.0.0.0/8"),
                                                 *Network::Parse("fd00::/8")};
    const std::string header = fuzzing::Text(data, size);
    const std::string client = update_service::ClientFromForwardedFor(header, "10.1.2.3", trusted);
    if (update_service::ClientFromForwardedFor(header, "192.0.2.9", trusted) != "192.0.2.9") {
        std::abort();  // an untrusted peer's header is never believed
    }
    if (client != "10.1.2.3" && update_service::InAny(trusted, client)) {
        std::abort();  // the client is never a trusted proxy
    }
    update_service::BoundKey(client);
    Network::Parse(header);
    return 0;
}
