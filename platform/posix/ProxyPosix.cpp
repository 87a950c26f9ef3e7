#include "platform/Proxy.h"

namespace platform {

// The proxy variables are the system's settings here; libcurl reads them.
ProxyLookup SystemProxyFor(const std::string&, std::chrono::milliseconds) {
    return {};
}

std::optional<ProxyLogin> StoredProxyLogin(const std::string&) {
    return std::nullopt;
}

}  // namespace platform
