#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/Proxy.h"

// What every request of the updater trusts and how far a download may go:
// the one place that the HTTP client reads these from.
struct HttpSettings {
    // PEM certificates trusted in addition to the system's store.
    std::string extraCaPem;
    // Package downloads: the limit to connect, how long nothing may arrive
    // before a download counts as broken, and the pause before the first
    // attempt to resume it (doubled for each further one).
    int downloadConnectTimeoutSeconds = 30;
    int stallSeconds = 60;
    std::chrono::milliseconds resumePause{1000};
    // While another host of the same bytes waits: a host slower than the
    // floor for its time is left for that one.
    long floorBytesPerSecond = 4096;
    int floorSeconds = 30;
    // A package of a signed size may take this over all its hosts, and its
    // bytes at the floor.
    std::chrono::seconds packageBoundBase{300};
    // The most a package download may bring, decoded: a host that sends
    // without end must not fill the disk. The free space, less a margin,
    // bounds it too.
    std::uint64_t maxPackageBytes = 0;
    // How long the system's automatic proxy detection (WPAD) or its
    // configuration script may take before requests go without them.
    std::chrono::milliseconds automaticProxyLimit{2000};
    // The proxy of every request of the run, settled once before the first
    // (SettleRunProxy); until then each request asks the system's settings.
    // Settled, none means libcurl's own reading of the proxy variables.
    bool proxySettled = false;
    std::optional<platform::ProxyChoice> proxy;
};

// The settings in force: those built into the program, and the run's proxy,
// which the worker settles before its first request. A test changes them
// before it starts any request, so no thread writes them while one reads.
HttpSettings& ActiveHttpSettings();
