// The user's proxy settings, end to end: a request goes through the proxy
// they name. On Windows the settings are the user's Internet settings, and
// this test runs in a Wine prefix of its own, since it changes them.
#include "platform/Proxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <vector>

#ifdef _WIN32
// winsock2.h before windows.h, which would bring the old winsock.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincred.h>
// clang-format on
#endif

#include "http/HttpClient.h"
#include "http/HttpSettings.h"
#include "http/RunProxy.h"
#include "support/ConnectProxy.h"
#include "support/HttpSettingsScope.h"
#include "support/TestServer.h"

namespace {

// Names proxy as the user's proxy for the lifetime of the object.
class UserProxyScope {
public:
    explicit UserProxyScope(const std::string& proxy) { Set(Settings(proxy)); }
#ifdef _WIN32
    // Automatic settings: WPAD's detection when script is empty, else the
    // configuration script at that address.
    struct Automatic {
        std::string script;
    };
    explicit UserProxyScope(const Automatic& automatic) {
        Set(Settings("", automatic.script.empty() ? kAutoDetect : kScript, automatic.script));
    }
#endif
    ~UserProxyScope() {
        Set({});
    }
    UserProxyScope(const UserProxyScope&) = delete;
    UserProxyScope& operator=(const UserProxyScope&) = delete;

private:
#ifdef _WIN32
    static constexpr char kConnections[] =
        "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

    static constexpr std::uint32_t kFixed = 2;
    static constexpr std::uint32_t kScript = 4;
    static constexpr std::uint32_t kAutoDetect = 8;

    // The binary form of the Internet settings: a header (version 0x46, a
    // counter, flags), then proxy, bypass list and script address, each as a
    // length and its characters.
    static std::vector<std::uint8_t> Settings(const std::string& proxy,
                                              std::uint32_t flags = kFixed,
                                              const std::string& script = "") {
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
        dword(flags);
        text(proxy);
        text("");
        text(script);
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
    testing_support::HttpSettingsScope settings;
    testing_support::ConnectProxy proxy;
    UserProxyScope scope(proxy.Address());

    HttpClient client;
    ASSERT_TRUE(client.Get(server.Url("/text").c_str()));
    EXPECT_EQ(client.GetResponse(), "through");
    const std::string target = server.Url().substr(std::string("https://").size());
    EXPECT_EQ(proxy.Targets(), std::vector<std::string>{target});
}

// A request's way out once the run's proxy is settled, by the organisation's
// policy or by the user's settings; the settings are asked once, not again
// for each request.
TEST(RunProxyTest, PolicyWinsOverTheUsersSettings) {
    testing_support::TestServer server;
    server.server().Get("/text", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("answered", "text/plain");
    });
    server.Start();
    const std::string target = server.Url().substr(std::string("https://").size());
    testing_support::ConnectProxy usersProxy;
    testing_support::ConnectProxy policyProxy;
    UserProxyScope scope(usersProxy.Address());

#ifdef _WIN32
    const char* const usersLine = "proxy: 127.0.0.1:";
#else
    // The user's proxy variables, which libcurl reads itself.
    const char* const usersLine = "proxy: none in the system's settings";
#endif
    const struct {
        const char* story;
        ProxyMode mode;
        std::string server;
        std::string bypass;
        std::size_t throughUsers;
        std::size_t throughPolicys;
        const char* logged;
    } cases[] = {
        {"the user's settings", ProxyMode::UserSettings, "", "", 1, 0, usersLine},
        {"the system's settings", ProxyMode::System, "", "", 1, 0, usersLine},
        {"direct", ProxyMode::Direct, "", "", 0, 0,
         "proxy: direct, as the organisation's policy says"},
        {"a fixed proxy", ProxyMode::Fixed, policyProxy.Address(), "", 0, 1,
         "as the organisation's policy says"},
        {"a fixed proxy the service's host bypasses", ProxyMode::Fixed, policyProxy.Address(),
         "127.0.0.1", 0, 0, ", not for 127.0.0.1, as the organisation's policy says"},
    };
    std::size_t users = 0;
    std::size_t policys = 0;
    for (const auto& c : cases) {
        testing_support::HttpSettingsScope settings;
        UpdatePolicy policy;
        policy.proxyMode = c.mode;
        policy.proxyServer = c.server;
        policy.proxyBypassList = c.bypass;
        const std::string line = SettleRunProxy(policy, server.Url());
        EXPECT_NE(line.find(c.logged), std::string::npos) << c.story << ": " << line;
        HttpClient client;
        ASSERT_TRUE(client.Get(server.Url("/text").c_str())) << c.story;
        EXPECT_EQ(client.GetResponse(), "answered") << c.story;
        users += c.throughUsers;
        policys += c.throughPolicys;
        EXPECT_EQ(usersProxy.Targets().size(), users) << c.story;
        EXPECT_EQ(policyProxy.Targets().size(), policys) << c.story;
    }
    EXPECT_EQ(policyProxy.Targets(), std::vector<std::string>{target});
}

#ifdef _WIN32
// A listener that takes connections and never answers: a configuration
// script's host that hangs.
class SilentListener {
public:
    SilentListener() {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::listen(socket_, 16);
        int length = sizeof(address);
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~SilentListener() {
        ::closesocket(socket_);
        ::WSACleanup();
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

// WPAD's search, or a configuration script that never comes, costs the run
// no more than the limit, once: then requests go direct, and the run's
// later requests do not ask again.
TEST(RunProxyTest, AutomaticDetectionIsAskedOnceWithinItsLimit) {
    testing_support::TestServer server;
    server.server().Get("/text", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("answered", "text/plain");
    });
    server.Start();
    SilentListener hanging;
    {
        UserProxyScope scope(UserProxyScope::Automatic{hanging.Url("/proxy.pac")});
        const platform::ProxyLookup lookup =
            platform::SystemProxyFor(server.Url(), std::chrono::milliseconds(500));
        EXPECT_TRUE(lookup.automaticGaveUp);
        ASSERT_TRUE(lookup.choice);
        EXPECT_EQ(lookup.choice->proxy, "") << "direct";

        testing_support::HttpSettingsScope settings;
        ActiveHttpSettings().automaticProxyLimit = std::chrono::milliseconds(500);
        EXPECT_EQ(SettleRunProxy(UpdatePolicy{}, server.Url()),
                  "proxy: the automatic detection gave no answer within 500 ms, so direct");
        // The settings change under the run: it keeps what it settled.
        testing_support::ConnectProxy proxy;
        UserProxyScope fixed(proxy.Address());
        HttpClient client;
        ASSERT_TRUE(client.Get(server.Url("/text").c_str()));
        EXPECT_TRUE(proxy.Targets().empty());
    }
    {
        // No WPAD host here: the search ends, one way or the other.
        UserProxyScope scope(UserProxyScope::Automatic{});
        const platform::ProxyLookup lookup =
            platform::SystemProxyFor(server.Url(), std::chrono::milliseconds(2000));
        EXPECT_TRUE(!lookup.choice || lookup.choice->proxy.empty());
    }
}
#endif

#ifdef _WIN32
// The address of the test run's squid of a scheme (scripts/squid.sh, which
// CTest starts), from the file its port is written to; empty when the test
// runs without one.
std::string SquidAddress(const char* scheme) {
    const char* portFile = std::getenv(scheme);
    if (portFile == nullptr) {
        return {};
    }
    std::string path = std::string("Z:") + portFile;
    std::replace(path.begin(), path.end(), '/', '\\');
    std::ifstream file(path);
    std::string port;
    file >> port;
    EXPECT_FALSE(port.empty()) << "no port in " << path;
    return "127.0.0.1:" + port;
}

// A login kept in Credential Manager, as a user saves one for a proxy, for
// the lifetime of the object.
class StoredLoginScope {
public:
    StoredLoginScope(const std::wstring& target, const std::wstring& user,
                     const std::wstring& password)
        : target_(target) {
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = const_cast<wchar_t*>(target_.c_str());
        credential.UserName = const_cast<wchar_t*>(user.c_str());
        credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password.c_str()));
        credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
        credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
        written_ = ::CredWriteW(&credential, 0) != FALSE;
    }
    ~StoredLoginScope() { ::CredDeleteW(target_.c_str(), CRED_TYPE_GENERIC, 0); }
    StoredLoginScope(const StoredLoginScope&) = delete;
    StoredLoginScope& operator=(const StoredLoginScope&) = delete;

    bool Written() const { return written_; }

private:
    std::wstring target_;
    bool written_ = false;
};

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// An HTTPS server that answers /text, the service of the requests.
class ProxyLoginTest : public testing::Test {
protected:
    void SetUp() override {
        server_.server().Get("/text", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("answered", "text/plain");
        });
        server_.Start();
        settings_ = std::make_unique<testing_support::HttpSettingsScope>();
    }

    testing_support::TestServer server_;
    std::unique_ptr<testing_support::HttpSettingsScope> settings_;
};

// A proxy that asks for Basic gets the login the user keeps for it, under
// the proxy's address or its host; without one, or with a wrong one, the
// request ends with the proxy's 407, said as such.
TEST_F(ProxyLoginTest, BasicTakesTheStoredLoginAndEndsOnA407) {
    const std::string squid = SquidAddress("AUTOUPDATE_TEST_SQUID_BASIC");
    if (squid.empty()) {
        GTEST_SKIP() << "no squid: CTest starts one (scripts/squid.sh)";
    }
    UserProxyScope scope(squid);
    const std::string refused = "the proxy refused every login it was offered (HTTP status 407)";
    {
        HttpClient client;
        EXPECT_FALSE(client.Get(server_.Url("/text").c_str()));
        EXPECT_EQ(client.DescribeFailure(), refused);
    }
    {
        StoredLoginScope login(Wide(squid), L"proxy-user", L"not-the-secret");
        ASSERT_TRUE(login.Written());
        HttpClient client;
        EXPECT_FALSE(client.Get(server_.Url("/text").c_str()));
        EXPECT_EQ(client.DescribeFailure(), refused);
    }
    {
        StoredLoginScope login(L"127.0.0.1", L"proxy-user", L"proxy-secret");
        ASSERT_TRUE(login.Written());
        HttpClient client;
        ASSERT_TRUE(client.Get(server_.Url("/text").c_str())) << client.DescribeFailure();
        EXPECT_EQ(client.GetResponse(), "answered");
    }
}

// The lines of the squid's access log (in run/, beside its port file): one
// for each request it answered.
std::size_t SquidRequests(const char* scheme) {
    std::string path = std::string("Z:") + std::getenv(scheme);
    std::replace(path.begin(), path.end(), '/', '\\');
    std::ifstream log(path.substr(0, path.rfind('\\')) + "\\run\\access.log");
    std::size_t lines = 0;
    for (std::string line; std::getline(log, line);) {
        ++lines;
    }
    return lines;
}

// NTLM goes through SSPI: with the login the user keeps for the proxy, or,
// without one, as the logged-on user. Under Wine, SSPI's NTLM is Samba's
// ntlm_auth, which refuses the challenge of squid's fake NTLM helper
// (NT_STATUS_INVALID_PARAMETER): the handshake gets as far as the challenge.
// Either way the request ends, at once and once, with the proxy's 407: the
// proxy sees it ask twice (without a login, then NTLM's first message),
// never more.
TEST_F(ProxyLoginTest, NtlmGoesThroughSspiAndNeverLoops) {
    const char* const scheme = "AUTOUPDATE_TEST_SQUID_NTLM";
    const std::string squid = SquidAddress(scheme);
    if (squid.empty()) {
        GTEST_SKIP() << "no squid: CTest starts one (scripts/squid.sh)";
    }
    UserProxyScope scope(squid);
    for (const bool stored : {true, false}) {
        std::unique_ptr<StoredLoginScope> login;
        if (stored) {
            login =
                std::make_unique<StoredLoginScope>(L"127.0.0.1", L"proxy-user", L"proxy-secret");
            ASSERT_TRUE(login->Written());
        }
        const std::size_t before = SquidRequests(scheme);
        HttpClient client;
        if (client.Get(server_.Url("/text").c_str())) {
            EXPECT_EQ(client.GetResponse(), "answered");
            continue;
        }
        EXPECT_EQ(client.DescribeFailure(),
                  "the proxy refused every login it was offered (HTTP status 407)")
            << (stored ? "a stored login" : "the logged-on user");
        EXPECT_EQ(SquidRequests(scheme) - before, 2u)
            << (stored ? "a stored login" : "the logged-on user");
    }
}
#endif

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
