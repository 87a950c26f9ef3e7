#include "platform/Proxy.h"

namespace platform {

// The proxy variables are the system's settings here; libcurl reads them.
std::optional<ProxyChoice> SystemProxyFor(const std::string&) {
    return std::nullopt;
}

}  // namespace platform
