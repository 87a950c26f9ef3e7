/*
 * Turns the policy's proxy mode into the choice kept in ActiveHttpSettings(), and words the log
 * line from it. Direct and Fixed return before the system lookup, which the other two modes share.
 */
#include "http/RunProxy.h"

#include "http/HttpSettings.h"

namespace {

std::string Describe(const std::optional<platform::ProxyChoice>& choice) {
    if (!choice) {
        return "none in the system's settings";
    }
    if (choice->proxy.empty()) {
        return "direct";
    }
    return choice->proxy + (choice->noProxy.empty() ? "" : ", not for " + choice->noProxy);
}

}  // namespace

std::string SettleRunProxy(const UpdatePolicy& policy, const std::string& serviceUrl) {
    HttpSettings& config = ActiveHttpSettings();
    config.proxySettled = true;
    switch (policy.proxyMode) {
        case ProxyMode::Direct:
            // A choice that is present but empty means direct; with none, libcurl would read the
            // proxy variables itself.
            config.proxy = platform::ProxyChoice{};
            return "proxy: direct, as the organisation's policy says";
        case ProxyMode::Fixed:
            config.proxy =
                platform::ProxyChoice{platform::HttpsProxyFromList(policy.proxyServer),
                                      platform::NoProxyFromBypassList(policy.proxyBypassList)};
            return "proxy: " + Describe(config.proxy) + ", as the organisation's policy says";
        case ProxyMode::System:
        case ProxyMode::UserSettings:
            break;
    }
    const platform::ProxyLookup lookup =
        platform::SystemProxyFor(serviceUrl, config.automaticProxyLimit);
    config.proxy = lookup.choice;
    std::string line = "proxy: ";
    // Running out of time is only reported: whatever choice came back stays in force, as in "no
    // answer within 2000 ms, so direct".
    if (lookup.automaticGaveUp) {
        line += "the automatic detection gave no answer within " +
                std::to_string(config.automaticProxyLimit.count()) + " ms, so ";
    }
    return line + Describe(config.proxy);
}
