/*
 * Checks two things learned from an installed client: the version its executable states, and
 * whether it is running from the install directory. The version tests compare prepared executables
 * with fixed answers, and expect "1.101" for a file that is absent or malformed. The process tests
 * start real copies of a test client with StartCopy and then ask Running, which passes the path
 * inside install_ whatever folder the copy was started from.
 */
#include "install/ClientInspection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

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
        // A fixture that was never built would also give "1.101", so "english-only" and
        // "no-version" could pass without testing anything. Just the path meant to be missing
        // skips this check.
        ASSERT_TRUE(c.path.find("missing") != std::string::npos || std::filesystem::exists(c.path))
            << c.path;
        EXPECT_EQ(GetProductVersion(c.path), c.version) << c.path;
    }
}

TEST(GetProductVersionTest, FileThatIsNoExecutableHasNoVersion) {
    // The file opens with the two signature bytes of a Windows executable, so a look at the
    // signature alone would not tell it apart.
    testing_support::ScopedFile notPe(
        testing_support::JoinPath(testing_support::ExecutableDirectory(), "not-pe.exe"),
        "MZ but nothing else");
    EXPECT_EQ(GetProductVersion(notPe.path()), "1.101");
}

// A folder of the test's own is the install directory.
class IsClientRunningTest : public testing::Test {
protected:
    bool Running(const std::string& exeName) const {
        return install::IsClientRunning(exeName, clientExePath_);
    }

    // Copies the client to relative and starts it there; waits until it runs.
    std::unique_ptr<testing_support::ChildProcess> StartCopy(
        const testing_support::ScopedDirectory& directory, const std::string& name) {
        const std::string path = directory / name;
        std::filesystem::copy_file(testing_support::RunnableTestClient(), path,
                                   std::filesystem::copy_options::overwrite_existing);
        auto process = std::make_unique<testing_support::ChildProcess>(
            path, std::vector<std::string>{"--stay"});
        // EXPECT, because a fatal ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(testing_support::WaitForFile(directory / "MarlowBridge.log"));
        return process;
    }

    // Must stay above clientExePath_, whose initializer reads it: members are initialized in
    // declaration order.
    testing_support::ScopedDirectory install_{"inspection-test-install"};
    const std::string clientExePath_ = install_ / "MarlowBridge.exe";
};

// Windows names one file in any case; on POSIX another case is another file.
#ifdef _WIN32
constexpr bool kFileNamesIgnoreCase = true;
#else
constexpr bool kFileNamesIgnoreCase = false;
#endif

TEST_F(IsClientRunningTest, FindsTheClientRunningFromTheInstallDirectory) {
    EXPECT_FALSE(Running("MarlowBridge.exe"));
    auto client = StartCopy(install_, "MarlowBridge.exe");
    EXPECT_TRUE(Running("MarlowBridge.exe"));
    EXPECT_EQ(Running("marlowbridge.exe"), kFileNamesIgnoreCase);
    client->Kill();
    EXPECT_FALSE(Running("MarlowBridge.exe"));
}

TEST_F(IsClientRunningTest, IgnoresTheClientRunningFromElsewhere) {
    testing_support::ScopedDirectory elsewhere("inspection-test-elsewhere");
    // Declared after elsewhere, so the process object is destroyed before the folder that holds
    // its executable.
    auto client = StartCopy(elsewhere, "MarlowBridge.exe");
    EXPECT_FALSE(Running("MarlowBridge.exe"));
}

// The same file under a name in another case is the client on Windows.
TEST_F(IsClientRunningTest, NameInAnotherCaseIsTheClientWhereNamesIgnoreCase) {
    auto client = StartCopy(install_, "marlowbridge.exe");
    EXPECT_EQ(Running("MarlowBridge.exe"), kFileNamesIgnoreCase);
}

}  // namespace
