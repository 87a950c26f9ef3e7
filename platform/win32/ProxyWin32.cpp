#include "platform/Proxy.h"

#include <windows.h>

#include <winhttp.h>

#include <memory>

#include "platform/FileSystem.h"

namespace platform {

namespace {

struct GlobalFreer {
    void operator()(wchar_t* text) const { ::GlobalFree(text); }
};
using GlobalText = std::unique_ptr<wchar_t, GlobalFreer>;

struct InternetCloser {
    void operator()(void* handle) const { ::WinHttpCloseHandle(handle); }
};

// The user's Internet settings, their strings freed with the object.
struct InternetSettings {
    bool autoDetect = false;
    GlobalText autoConfigUrl;
    GlobalText proxy;
    GlobalText bypass;
};

std::string Narrow(const wchar_t* text) {
    if (text == nullptr) {
        return {};
    }
    return PathToUtf8(FilePath(std::wstring(text)));
}

// The answer of the auto-config script or of WPAD for url; nullopt when
// there is none to be had.
std::optional<ProxyChoice> AutomaticProxyFor(const std::string& url,
                                             const InternetSettings& settings) {
    const std::unique_ptr<void, InternetCloser> session(
        ::WinHttpOpen(L"autoupdate", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                      WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
        return std::nullopt;
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (settings.autoConfigUrl) {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = settings.autoConfigUrl.get();
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring wideUrl = PathFromUtf8(url).native();
    if (!::WinHttpGetProxyForUrl(session.get(), wideUrl.c_str(), &options, &info)) {
        return std::nullopt;
    }
    const GlobalText proxy(info.lpszProxy);
    const GlobalText bypass(info.lpszProxyBypass);
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        return ProxyChoice{};  // the script says: go direct
    }
    return ProxyChoice{HttpsProxyFromList(Narrow(proxy.get())),
                       NoProxyFromBypassList(Narrow(bypass.get()))};
}

}  // namespace

std::optional<ProxyChoice> SystemProxyFor(const std::string& url) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        return std::nullopt;
    }
    const InternetSettings settings{
        config.fAutoDetect != FALSE, GlobalText(config.lpszAutoConfigUrl),
        GlobalText(config.lpszProxy), GlobalText(config.lpszProxyBypass)};
    if (settings.autoDetect || settings.autoConfigUrl) {
        if (auto automatic = AutomaticProxyFor(url, settings)) {
            return automatic;
        }
    }
    if (settings.proxy) {
        const std::string proxy = HttpsProxyFromList(Narrow(settings.proxy.get()));
        if (!proxy.empty()) {
            return ProxyChoice{proxy, NoProxyFromBypassList(Narrow(settings.bypass.get()))};
        }
    }
    return std::nullopt;
}

}  // namespace platform
