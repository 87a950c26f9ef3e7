#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Proxy.h"

// Where the updater's requests go and whom they trust: the one place that
// the queries and the package download read these from.
struct HttpSettings {
    // The update service's base URL, an https origin without trailing "/".
    std::string baseUrl;
    // PEM certificates trusted in addition to the system's store.
    std::string extraCaPem;
    // Limits of the clock and update requests, in seconds.
    int connectTimeoutSeconds = 10;
    int timeoutSeconds = 10;
    // How long the download window shows a package's failure line before the
    // next package.
    std::chrono::milliseconds pauseAfterFailedPackage{1000};
    // Package downloads: the limit to connect, how long nothing may arrive
    // before a download counts as broken, and the pause before the first
    // attempt to resume it (doubled for each further one).
    int downloadConnectTimeoutSeconds = 30;
    int stallSeconds = 60;
    std::chrono::milliseconds resumePause{1000};
    // The most a package download may bring, decoded: a host that sends
    // without end must not fill the disk. The free space, less a margin,
    // bounds it too.
    std::uint64_t maxPackageBytes = 0;
    // The raw Ed25519 public keys (the vendor's offline key; the old and the
    // new one while it rotates) that every package (a detached signature at
    // its URL + ".sig") and every release must be signed with; none:
    // neither is signed.
    std::vector<std::string> packagePublicKeys;
    // After a run that installed packages, how long the client's start is
    // watched for a crash that puts the previous release back; 0: it is not.
    std::chrono::milliseconds firstStartWatch{0};
    // How long the system's automatic proxy detection (WPAD) or its
    // configuration script may take before requests go without them.
    std::chrono::milliseconds automaticProxyLimit{2000};
    // The proxy of every request of the run, settled once before the first
    // (SettleRunProxy); until then each request asks the system's settings.
    // Settled, none means libcurl's own reading of the proxy variables.
    bool proxySettled = false;
    std::optional<platform::ProxyChoice> proxy;
};

// The configuration in force: the deployment settings built into the
// program, and the run's proxy, which the worker settles before its first
// request. A test points it at its own server before it starts any request,
// so no thread writes it while one reads it.
HttpSettings& ActiveHttpSettings();
