/*
 * Turns Windows' proxy settings text into the forms libcurl takes. Split cuts either kind of list
 * into entries; HttpsProxyFromList then picks one and strips it with HostAndPort, while
 * NoProxyFromBypassList rewrites each entry or drops it. It is plain string work with no shared
 * state.
 */
#include "platform/Proxy.h"

#include <vector>

#include "platform/AsciiCase.h"

namespace platform {

namespace {

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> items;
    std::string item;
    // The added ";" closes the last item, which would otherwise be lost; runs of separators give
    // no empty items.
    for (const char c : list + ";") {
        if (c == ';' || c == ' ' || c == '\t' || c == ',') {
            if (!item.empty()) {
                items.push_back(item);
            }
            item.clear();
        } else {
            item += c;
        }
    }
    return items;
}

// "http://host:port/" as some settings write it gives host:port.
std::string HostAndPort(std::string proxy) {
    const auto scheme = proxy.find("://");
    if (scheme != std::string::npos) {
        proxy.erase(0, scheme + 3);
    }
    const auto slash = proxy.find('/');
    if (slash != std::string::npos) {
        proxy.resize(slash);
    }
    return proxy;
}

}  // namespace

std::string HttpsProxyFromList(const std::string& list) {
    std::string general;
    for (const std::string& item : Split(list)) {
        const auto equals = item.find('=');
        if (equals == std::string::npos) {
            // Only a fallback, since a later https entry must win: "a:1;https=b:2" gives "b:2".
            if (general.empty()) {
                general = HostAndPort(item);
            }
        } else if (EqualsIgnoringAsciiCase(item.substr(0, equals), "https")) {
            return HostAndPort(item.substr(equals + 1));
        }
    }
    return general;
}

std::string NoProxyFromBypassList(const std::string& bypass) {
    std::string hosts;
    for (const std::string& item : Split(bypass)) {
        std::string host;
        // "*.corp" becomes ".corp"; "*.corp.*" has a second star and is dropped below.
        if (item.rfind("*.", 0) == 0 && item.find('*', 1) == std::string::npos) {
            host = item.substr(1);  // a domain and what lies below it
        } else if (item.find_first_of("*<>") == std::string::npos) {
            host = item;
        } else {
            continue;  // <local> and other patterns have no libcurl form
        }
        hosts += (hosts.empty() ? "" : ",") + host;
    }
    return hosts;
}

}  // namespace platform
