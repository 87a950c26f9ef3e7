#include "platform/Proxy.h"

#include <windows.h>

#include <wincred.h>
#include <winhttp.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

// The automatic answer, waited for at most limit: WPAD's search and a
// script that never answers can each take far longer, on every start. The
// lookup runs on a thread of its own, which is left to finish alone when it
// takes too long; what it shares with this one it holds a share of.
struct AutomaticLookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<ProxyChoice> answer;
};

std::optional<ProxyChoice> AutomaticProxyWithin(const std::string& url,
                                                std::shared_ptr<const InternetSettings> settings,
                                                std::chrono::milliseconds limit, bool& gaveUp) {
    auto lookup = std::make_shared<AutomaticLookup>();
    try {
        std::thread([lookup, url, settings] {
            auto answer = AutomaticProxyFor(url, *settings);
            const std::lock_guard<std::mutex> lock(lookup->mutex);
            lookup->answer = std::move(answer);
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return AutomaticProxyFor(url, *settings);  // no thread to spare: wait for it here
    }
    std::unique_lock<std::mutex> lock(lookup->mutex);
    gaveUp = !lookup->done.wait_for(lock, limit, [&] { return lookup->finished; });
    return gaveUp ? std::nullopt : lookup->answer;
}

}  // namespace

std::optional<ProxyLogin> StoredProxyLogin(const std::string& proxy) {
    struct CredentialFreer {
        void operator()(CREDENTIALW* credential) const { ::CredFree(credential); }
    };
    const std::string host = proxy.substr(0, proxy.rfind(':'));
    for (const std::string& target : {proxy, host}) {
        CREDENTIALW* found = nullptr;
        if (!::CredReadW(PathFromUtf8(target).c_str(), CRED_TYPE_GENERIC, 0, &found)) {
            continue;
        }
        const std::unique_ptr<CREDENTIALW, CredentialFreer> credential(found);
        if (credential->UserName == nullptr) {
            continue;
        }
        // A generic credential's password is the UTF-16 text it was written as.
        const std::wstring password(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                                    credential->CredentialBlobSize / sizeof(wchar_t));
        return ProxyLogin{Narrow(credential->UserName), PathToUtf8(FilePath(password))};
    }
    return std::nullopt;
}

ProxyLookup SystemProxyFor(const std::string& url, std::chrono::milliseconds automaticLimit) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
        return {};
    }
    const auto settings = std::make_shared<const InternetSettings>(
        InternetSettings{config.fAutoDetect != FALSE, GlobalText(config.lpszAutoConfigUrl),
                         GlobalText(config.lpszProxy), GlobalText(config.lpszProxyBypass)});
    ProxyLookup lookup;
    if (settings->autoDetect || settings->autoConfigUrl) {
        lookup.choice = AutomaticProxyWithin(url, settings, automaticLimit, lookup.automaticGaveUp);
        if (lookup.choice) {
            return lookup;
        }
    }
    if (settings->proxy) {
        const std::string proxy = HttpsProxyFromList(Narrow(settings->proxy.get()));
        if (!proxy.empty()) {
            lookup.choice =
                ProxyChoice{proxy, NoProxyFromBypassList(Narrow(settings->bypass.get()))};
            return lookup;
        }
    }
    if (lookup.automaticGaveUp) {
        lookup.choice = ProxyChoice{};  // direct, rather than the proxy variables
    }
    return lookup;
}

}  // namespace platform
