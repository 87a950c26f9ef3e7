#pragma once

#include <optional>
#include <string>

namespace platform {

// What the user's system settings say about reaching url through a proxy.
struct ProxyChoice {
    std::string proxy;    // host:port; empty for a direct connection
    std::string noProxy;  // hosts reached directly, in libcurl's form (comma-separated)
};

// The proxy for url from the system's settings: on Windows the user's
// Internet settings (a fixed proxy and its bypass list, an auto-config
// script or WPAD); nullopt when they name none, and then libcurl's own
// reading of http_proxy, https_proxy and no_proxy applies, as on POSIX.
std::optional<ProxyChoice> SystemProxyFor(const std::string& url);

// A proxy list as Windows writes it ("host:port", or "http=h:p;https=h:p")
// reduced to the proxy for https; empty when it names none.
std::string HttpsProxyFromList(const std::string& list);
// A Windows bypass list ("*.corp;<local>;10.*") in libcurl's form
// (".corp"); entries libcurl cannot express are left out.
std::string NoProxyFromBypassList(const std::string& bypass);

}  // namespace platform
