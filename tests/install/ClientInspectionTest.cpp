#include "install/ClientInspection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/UpdateContext.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace {

using testing_support::TestClientPath;

TEST(GetProductVersionTest, ReadsTheChineseStringTableOnly) {
    const struct {
        std::string path;
        const char* version;
    } cases[] = {
        {TestClientPath("v1"), "1.0.0"},
        {TestClientPath("v2"), "2.0.0"},
        {TestClientPath("english-only"), "1.101"},
        {TestClientPath("empty"), ""},
        {TestClientPath("no-version"), "1.101"},
        {testing_support::JoinPath(testing_support::ExecutableDirectory(), "missing.exe"), "1.101"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.path.find("missing") != std::string::npos || std::filesystem::exists(c.path))
            << c.path;
        EXPECT_EQ(GetProductVersion(c.path), c.version) << c.path;
    }
}

TEST(GetProductVersionTest, FileThatIsNoExecutableHasNoVersion) {
    testing_support::ScopedFile notPe(
        testing_support::JoinPath(testing_support::ExecutableDirectory(), "not-pe.exe"),
        "MZ but nothing else");
    EXPECT_EQ(GetProductVersion(notPe.path()), "1.101");
}

// The run record points at a folder of the test's own as install directory.
class IsClientRunningTest : public testing::Test {
protected:
    void SetUp() override {
        context_.installDir = install_.path();
        context_.clientExePath = install_ / "MarlowBridge.exe";
    }

    // Copies the client to relative and starts it there; waits until it runs.
    std::unique_ptr<testing_support::ChildProcess> StartCopy(
        const testing_support::ScopedDirectory& directory, const std::string& name) {
        const std::string path = directory / name;
        std::filesystem::copy_file(testing_support::RunnableTestClient(), path,
                                   std::filesystem::copy_options::overwrite_existing);
        auto process = std::make_unique<testing_support::ChildProcess>(
            path, std::vector<std::string>{"--stay"});
        EXPECT_TRUE(testing_support::WaitForFile(directory / "MarlowBridge.log"));
        return process;
    }

    testing_support::ScopedDirectory install_{"inspection-test-install"};
    UpdateContext context_;
};

TEST_F(IsClientRunningTest, FindsTheClientRunningFromTheInstallDirectory) {
    EXPECT_FALSE(context_.IsClientRunning("MarlowBridge.exe"));
    auto client = StartCopy(install_, "MarlowBridge.exe");
    EXPECT_TRUE(context_.IsClientRunning("MarlowBridge.exe"));
    EXPECT_FALSE(context_.IsClientRunning("marlowbridge.exe"));
    client->Kill();
    EXPECT_FALSE(context_.IsClientRunning("MarlowBridge.exe"));
}

TEST_F(IsClientRunningTest, IgnoresTheClientRunningFromElsewhere) {
    testing_support::ScopedDirectory elsewhere("inspection-test-elsewhere");
    auto client = StartCopy(elsewhere, "MarlowBridge.exe");
    EXPECT_FALSE(context_.IsClientRunning("MarlowBridge.exe"));
}

TEST_F(IsClientRunningTest, IgnoresANameThatDiffersInCase) {
    auto client = StartCopy(install_, "marlowbridge.exe");
    EXPECT_FALSE(context_.IsClientRunning("MarlowBridge.exe"));
}

}  // namespace
