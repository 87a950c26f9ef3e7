// The user's proxy settings, end to end: a request goes through the proxy
// they name. On Windows the settings are the user's Internet settings, and
// this test runs in a Wine prefix of its own, since it changes them.
#include "platform/Proxy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "http/HttpClient.h"
#include "support/ConnectProxy.h"
#include "support/ServiceConfigScope.h"
#include "support/TestServer.h"

namespace {

// Names proxy as the user's proxy for the lifetime of the object.
class UserProxyScope {
public:
    explicit UserProxyScope(const std::string& proxy) { Set(Settings(proxy)); }
    ~UserProxyScope() { Set({}); }
    UserProxyScope(const UserProxyScope&) = delete;
    UserProxyScope& operator=(const UserProxyScope&) = delete;

private:
#ifdef _WIN32
    static constexpr char kConnections[] =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

    // The binary form of the Internet settings: a header (version 0x46, a
    // counter, flags: 2 = a fixed proxy), then proxy, bypass list and script
    // address, each as a length and its characters.
    static std::vector<std::uint8_t> Settings(const std::string& proxy) {
        std::vector<std::uint8_t> blob;
        auto dword = [&blob](std::uint32_t value) {
            for (int i = 0; i < 4; ++i) {
                blob.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
            }
        };
        auto text = [&](const std::string& value) {
            dword(static_cast<std::uint32_t>(value.size()));
            blob.insert(blob.end(), value.begin(), value.end());
        };
        dword(0x46);
        dword(0);
        dword(2);
        text(proxy);
        text("");
        text("");
        return blob;
    }

    static void Set(const std::vector<std::uint8_t>& settings) {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, kConnections, 0, nullptr, 0, KEY_SET_VALUE,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (settings.empty()) {
            ::RegDeleteValueA(key, "DefaultConnectionSettings");
        } else {
            ::RegSetValueExA(key, "DefaultConnectionSettings", 0, REG_BINARY, settings.data(),
                             static_cast<DWORD>(settings.size()));
        }
        ::RegCloseKey(key);
    }
#else
    static std::string Settings(const std::string& proxy) {
        return "http://" + proxy;
    }

    static void Set(const std::string& proxy) {
        if (proxy.empty()) {
            ::unsetenv("https_proxy");
        } else {
            ::setenv("https_proxy", proxy.c_str(), 1);
        }
    }
#endif
};

TEST(SystemProxyTest, RequestsGoThroughTheUsersProxy) {
    testing_support::TestServer server;
    server.server().Get("/text", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("through", "text/plain");
    });
    server.Start();
    testing_support::ServiceConfigScope config(server.Url());
    testing_support::ConnectProxy proxy;
    UserProxyScope scope(proxy.Address());

    HttpClient client;
    ASSERT_TRUE(client.Get(server.Url("/text").c_str()));
    EXPECT_EQ(client.GetResponse(), "through");
    const std::string target = server.Url().substr(std::string("https://").size());
    EXPECT_EQ(proxy.Targets(), std::vector<std::string>{target});
}

TEST(ProxyListTest, HttpsProxyIsTakenFromTheList) {
    const struct {
        const char* list;
        const char* proxy;
    } cases[] = {
        {"proxy.corp:8080", "proxy.corp:8080"},
        {"http=web:80;https=secure:443", "secure:443"},
        {"HTTPS=secure:443 ftp=f:21", "secure:443"},
        {"http://proxy.corp:3128/", "proxy.corp:3128"},
        {"ftp=f:21", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::HttpsProxyFromList(c.list), c.proxy) << c.list;
    }
}

TEST(ProxyListTest, BypassListBecomesLibcurlsForm) {
    const struct {
        const char* bypass;
        const char* noProxy;
    } cases[] = {
        {"*.corp;intranet", ".corp,intranet"},
        {"<local>;10.*;update.example.com", "update.example.com"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::NoProxyFromBypassList(c.bypass), c.noProxy) << c.bypass;
    }
}

}  // namespace
