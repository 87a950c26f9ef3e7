#include "install/ClientLaunch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "DeploymentSettings.h"
#include "record/RunLog.h"
#include "support/ChildProcess.h"
#include "support/OpenSslReference.h"
#include "support/TestFiles.h"

namespace {

// The service the launch token names.
constexpr char kServiceUrl[] = "https://update.example.com";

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
    const std::string clientExePath = install / "MarlowBridge.exe";
    std::filesystem::copy_file(testing_support::RunnableTestClient(), clientExePath);
    // An updater directory long enough to make the token a whole number of
    // blocks, so that a block of zeros is added: the edition, the service
    // host "a", the web host and three separators make up the rest.
    const std::string webHost = GetUrlHost(settings::kWebOrigin);
    const std::size_t rest = 26 + 1 + webHost.size() + 3;
    const std::string moduleDir = "C:" + std::string(16 - rest % 16 + 14, 'x');
    const std::size_t tokenLength = moduleDir.size() + rest;
    ASSERT_EQ(tokenLength % 16, 0u);

    EXPECT_TRUE(install::LaunchClient(moduleDir, clientExePath, "https://a", RunLog()));
    const std::string log = install / "MarlowBridge.log";
    ASSERT_TRUE(testing_support::WaitForFile(log));
    std::string line = testing_support::ReadTextFile(log);
    ASSERT_FALSE(line.empty());
    line.pop_back();  // the log's newline
    ASSERT_EQ(line.size(), 1 + 2 * (tokenLength + 16));
    ASSERT_EQ(line[0], ' ');
    const std::string hex = line.substr(1);
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    std::string plain = openssl_reference::AesEcbDecrypt(settings::kTokenKey.data(),
                                                         openssl_reference::FromHex(hex));
    ASSERT_EQ(plain.size(), tokenLength + 16);
    EXPECT_EQ(plain.substr(tokenLength), std::string(16, '\0'));
    plain.resize(tokenLength);
    EXPECT_EQ(Split(plain, '|'),
              (std::vector<std::string>{moduleDir, "KvRendalmoorEditionDeskA64", "a", webHost}));
}

// How a watched client ends, as the first start watch reads it: a crash
// (an access violation on Windows, under Wine too; SIGSEGV here), a clean
// exit, still running, or no start at all.
TEST(WatchedClientTest, TellsACrashFromACleanExitAndFromAClientThatRuns) {
    const std::string crashing = testing_support::RunnableTestClient("crash");
    const std::string lingering = testing_support::RunnableTestClient("linger");
    testing_support::ScopedDirectory folder("watched-client");
    const auto copy = [&](const std::string& client, const std::string& name) {
        std::filesystem::create_directories(folder / name);
        const std::string path = testing_support::JoinPath(folder / name, "MarlowBridge.exe");
        std::filesystem::copy_file(client, path);
        return path;
    };
    const std::string crashPath = copy(crashing, "crash");
    const auto crashed =
        install::LaunchWatchedClient(folder.path(), crashPath, kServiceUrl, RunLog());
    ASSERT_NE(crashed, nullptr);
    const auto crashEnd = crashed->WaitForEnd(std::chrono::minutes(1));
    ASSERT_TRUE(crashEnd.has_value());
    EXPECT_TRUE(crashEnd->crashed) << crashEnd->description;
#ifdef _WIN32
    EXPECT_EQ(crashEnd->status, 0xC0000005u) << crashEnd->description;
    EXPECT_EQ(crashEnd->description, "status 0xC0000005 (an access violation)");
#else
    EXPECT_TRUE(crashEnd->signalled);
    EXPECT_EQ(crashEnd->description, "signal 11");
#endif
    EXPECT_EQ(
        testing_support::ReadTextFile(testing_support::JoinPath(folder / "crash", "crashed.txt")),
        "written by the client that crashed");
    std::printf("the crashing client ended with %s\n", crashEnd->description.c_str());

    const auto clean = install::LaunchWatchedClient(
        folder.path(), copy(testing_support::RunnableTestClient(), "clean"), kServiceUrl, RunLog());
    ASSERT_NE(clean, nullptr);
    const auto cleanEnd = clean->WaitForEnd(std::chrono::minutes(1));
    ASSERT_TRUE(cleanEnd.has_value());
    EXPECT_FALSE(cleanEnd->crashed);
    EXPECT_EQ(cleanEnd->description, "exit code 0");

    const std::string lingerPath = copy(lingering, "linger");
    const auto running =
        install::LaunchWatchedClient(folder.path(), lingerPath, kServiceUrl, RunLog());
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->WaitForEnd(std::chrono::milliseconds(200)), std::nullopt);
    testing_support::WriteTextFile(testing_support::JoinPath(folder / "linger", "linger.end"), "");
    const auto lingerEnd = running->WaitForEnd(std::chrono::minutes(1));
    ASSERT_TRUE(lingerEnd.has_value());
    EXPECT_FALSE(lingerEnd->crashed);
}

// Something that holds the file to start for a while, from another process:
// on Windows without sharing it (holder.exe, as a scanner may), on POSIX
// open for writing. It holds the file once this returns.
class FileHolder {
public:
    FileHolder(const std::string& file, const std::string& folder, int milliseconds)
        : ready_(testing_support::JoinPath(folder, "held.txt")),
#ifdef _WIN32
          holder_(testing_support::JoinPath(testing_support::ExecutableDirectory(),
                                            "..\\..\\bin\\holder.exe"),
                  {file, ready_, std::to_string(milliseconds)})
#else
          holder_("/bin/sh", {"-c", "exec 3>>\"$1\"; echo held >\"$2\"; sleep \"$3\"", "sh", file,
                              ready_, std::to_string(milliseconds / 1000.0)})
#endif
    {
        EXPECT_TRUE(testing_support::WaitForFile(ready_));
    }
    ~FileHolder() {
        holder_.Kill();
        std::filesystem::remove(ready_);
    }

private:
    std::string ready_;
    testing_support::ChildProcess holder_;
};

#ifdef _WIN32
constexpr char kHeldFailure[] = "failed: a sharing violation";
#else
constexpr char kHeldFailure[] = "failed: a file still open for writing";
#endif

// A start that fails in a way that passes (the exe held by another program,
// or not there for a moment) is tried again, each try in the log; one that
// cannot pass is tried once; one that never passes, six times, about five
// seconds, and fails.
TEST(LaunchClientTest, AStartThatMayPassIsTriedAgain) {
    testing_support::ScopedDirectory folder("launch-retry");
    const std::string client = testing_support::JoinPath(folder.path(), "MarlowBridge.exe");
    const testing_support::ScopedDirectory logs("launch-retry-log");
    const auto tries = [&](const std::string& failure) {
        const std::string text = testing_support::ReadTextFile(
            testing_support::JoinPath(logs.path(), RunLog::kFileName));
        int count = 0;
        for (auto at = text.find(failure); at != std::string::npos;
             at = text.find(failure, at + 1)) {
            ++count;
        }
        std::filesystem::remove(testing_support::JoinPath(logs.path(), RunLog::kFileName));
        return count;
    };
    RunLog log;
    log.Open(logs.path());

    std::filesystem::copy_file(testing_support::RunnableTestClient("linger"), client);
    {
        const FileHolder holder(client, folder.path(), 2000);
        const auto started = install::LaunchWatchedClient(folder.path(), client, kServiceUrl, log);
        ASSERT_NE(started, nullptr) << "started once the holder let go";
        testing_support::WriteTextFile(testing_support::JoinPath(folder.path(), "linger.end"), "");
        EXPECT_TRUE(started->WaitForEnd(std::chrono::minutes(1)).has_value());
        std::filesystem::remove(testing_support::JoinPath(folder.path(), "linger.end"));
    }
    const int heldTries = tries(kHeldFailure);
    EXPECT_GE(heldTries, 2) << "held for 2 s, tried again after 0.25 and 0.5 s at least";
    EXPECT_LT(heldTries, 6);

    {
        const FileHolder holder(client, folder.path(), 60000);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(install::LaunchClient(folder.path(), client, kServiceUrl, log));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5250));
    }
    EXPECT_EQ(tries(kHeldFailure), 6);

    const std::string missing = testing_support::JoinPath(folder.path(), "missing.exe");
    EXPECT_EQ(install::LaunchWatchedClient(folder.path(), missing, kServiceUrl, log), nullptr);
    EXPECT_EQ(tries("failed: file not found"), 6);

    // Not a program: no try can change that.
    const std::string text = testing_support::JoinPath(folder.path(), "notes.exe");
    testing_support::WriteTextFile(text, "not a program\n");
#ifndef _WIN32
    std::filesystem::permissions(text, std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
#endif
    EXPECT_FALSE(install::LaunchClient(folder.path(), text, kServiceUrl, log));
    EXPECT_EQ(tries("client start 1 of 6 failed"), 1);
    EXPECT_EQ(tries("client start 2 of 6"), 0);
}

}  // namespace
