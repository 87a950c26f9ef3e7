#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace platform {

// What the user's system settings say about reaching url through a proxy.
struct ProxyChoice {
    std::string proxy;    // host:port; empty for a direct connection
    std::string noProxy;  // hosts reached directly, in libcurl's form (comma-separated)
};

// What the system's settings say for one address.
struct ProxyLookup {
    // nullopt when the settings name no proxy: then libcurl's own reading of
    // http_proxy, https_proxy and no_proxy applies, as on POSIX.
    std::optional<ProxyChoice> choice;
    // The automatic detection (WPAD) or the configuration script gave no
    // answer within the limit; the fixed proxy of the settings, or none,
    // applies instead.
    bool automaticGaveUp = false;
};

// The proxy for url from the system's settings: on Windows the user's
// Internet settings (a fixed proxy and its bypass list, an auto-config
// script or WPAD, which may take at most automaticLimit).
ProxyLookup SystemProxyFor(const std::string& url, std::chrono::milliseconds automaticLimit);

// A user name and password for a proxy that asks for them.
struct ProxyLogin {
    std::string user;
    std::string password;  // never logged
};

// The login that the user keeps for the proxy ("host:port") in Windows'
// Credential Manager, as a generic credential named "host:port" or "host";
// none when there is none (and on POSIX).
std::optional<ProxyLogin> StoredProxyLogin(const std::string& proxy);

// A proxy list as Windows writes it ("host:port", or "http=h:p;https=h:p")
// reduced to the proxy for https; empty when it names none.
std::string HttpsProxyFromList(const std::string& list);
// A Windows bypass list ("*.corp;<local>;10.*") in libcurl's form
// (".corp"); entries libcurl cannot express are left out.
std::string NoProxyFromBypassList(const std::string& bypass);

}  // namespace platform
