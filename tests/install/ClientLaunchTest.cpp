#include "install/ClientLaunch.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "DeploymentSettings.h"
#include "app/UpdateContext.h"
#include "support/ChildProcess.h"
#include "support/OpenSslReference.h"
#include "support/ServiceConfigScope.h"
#include "support/TestFiles.h"

namespace {

TEST(GetUrlHostTest, CutsTheSchemeAndTheLastSegment) {
    const struct {
        const char* url;
        const char* host;
    } cases[] = {
        {"https://update.example.com", "update.example.com"},
        {"https://update.example.com/", "update.example.com"},
        {"https://update.example.com/a/b", "update.example.com/a"},
        {"http://127.0.0.1:8080", "127.0.0.1:8080"},
        {"http://host/path", "host"},
        {"ftp://host/p", "ost"},  // only "https" is looked for; otherwise 7 characters go
        {"http", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetUrlHost(c.url), c.host) << c.url;
    }
}

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (auto at = text.find(separator); at != std::string::npos;
         at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// The client receives the token that it can decrypt with the shared key:
// checked with OpenSSL's AES, not ours.
TEST(LaunchClientTest, HandsTheClientItsEncryptedToken) {
    testing_support::ScopedDirectory install("launch-test-install");
    UpdateContext context;
    context.installDir = install.path();
    context.clientExePath = install / "MarlowBridge.exe";
    std::filesystem::copy_file(testing_support::RunnableTestClient(), context.clientExePath);
    // Fields of 3 + 26 + 1 + 15 bytes and three separators: 48, a whole
    // number of blocks, so a block of zeros is added.
    ASSERT_EQ(GetUrlHost(settings::kWebOrigin).size(), 15u) << "the preset's web origin";
    context.moduleDir = "C:x";
    testing_support::ServiceConfigScope config("https://a");

    EXPECT_TRUE(context.LaunchClient());
    const std::string log = install / "MarlowBridge.log";
    ASSERT_TRUE(testing_support::WaitForFile(log));
    std::string line = testing_support::ReadTextFile(log);
    ASSERT_FALSE(line.empty());
    line.pop_back();  // the log's newline
    ASSERT_EQ(line.size(), 129u);
    ASSERT_EQ(line[0], ' ');
    const std::string hex = line.substr(1);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    std::string plain = openssl_reference::AesEcbDecrypt(settings::kTokenKey.data(),
                                                         openssl_reference::FromHex(hex));
    ASSERT_EQ(plain.size(), 64u);
    EXPECT_EQ(plain.substr(48), std::string(16, '\0'));
    plain.resize(48);
    EXPECT_EQ(Split(plain, '|'), (std::vector<std::string>{"C:x", "KvRendalmoorEditionDeskA64", "a",
                                                           GetUrlHost(settings::kWebOrigin)}));
}

TEST(LaunchClientTest, MissingClientChangesNothing) {
    testing_support::ScopedDirectory install("launch-test-missing");
    UpdateContext context;
    context.clientExePath = install / "MarlowBridge.exe";
    EXPECT_TRUE(context.LaunchClient());
    EXPECT_TRUE(std::filesystem::is_empty(install.path()));
}

}  // namespace
