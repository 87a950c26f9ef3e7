// The PostgreSQL store when its database goes silent: every call ends within
// its bound, a stop ends the wait at once, and the store comes back by
// itself when the database answers again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <string>

#include "server/StoreUnderTest.h"
#include "server/store/OutcomeStore.h"
#include "support/ChildProcess.h"
#include "support/TestFiles.h"

namespace {

using testing_support::ScopedDirectory;

// Longer than a call's bound (5 s), far shorter than no bound at all.
constexpr auto kWellPastTheBound = std::chrono::seconds(20);

const update_service::ReceivedReport kReport{
    "1.0.0", "2.0.0", {{"client_1.zip", "installed", ""}}, {}, {}};

class PostgresBoundsTest : public testing::Test {
protected:
    void SetUp() override {
        const std::string connection = place_.connection();
        ASSERT_FALSE(connection.empty());
        std::smatch port;
        ASSERT_TRUE(std::regex_search(connection, port, std::regex("port=([0-9]+)")));
        relay_ = std::make_unique<testing_support::ChildProcess>(
            "/usr/bin/python3", std::vector<std::string>{AUTOUPDATE_SILENT_RELAY, port[1].str(),
                                                         folder_ / "port", folder_ / "silence"});
        ASSERT_TRUE(testing_support::WaitForFile(folder_ / "port"));
        // Through the relay: the last port and password file of a connection
        // string are the ones taken, and the password file names the port.
        std::smatch passfile;
        ASSERT_TRUE(std::regex_search(connection, passfile, std::regex("passfile=([^ ]+)")));
        const std::string relayPort = testing_support::ReadTextFile(folder_ / "port");
        testing_support::WriteTextFile(
            folder_ / "pgpass",
            std::regex_replace(testing_support::ReadTextFile(passfile[1].str()),
                               std::regex(":" + port[1].str() + ":"), ":" + relayPort + ":"));
        std::filesystem::permissions(folder_ / "pgpass", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
        std::string problem;
        store_ = update_service::OpenPostgresStore(
            connection + " port=" + relayPort + " passfile=" + folder_ / "pgpass", problem);
        ASSERT_TRUE(store_) << problem;
    }

    void Silence(bool on) {
        if (on) {
            testing_support::WriteTextFile(folder_ / "silence", "");
        } else {
            std::filesystem::remove(folder_ / "silence");
        }
    }

    // Adds the report and says how long it took.
    std::chrono::steady_clock::duration TimedAdd(bool& added, std::string& problem) {
        const auto start = std::chrono::steady_clock::now();
        added = store_->Add(kReport, 1765929600, problem);
        return std::chrono::steady_clock::now() - start;
    }

    testing_support::StoreUnderTest place_{"postgres"};
    ScopedDirectory folder_{"silent-postgres"};
    std::unique_ptr<testing_support::ChildProcess> relay_;
    std::unique_ptr<update_service::OutcomeStore> store_;
};

TEST_F(PostgresBoundsTest, ACallToASilentDatabaseEndsWithinItsBound) {
    bool added = false;
    std::string problem;
    TimedAdd(added, problem);
    ASSERT_TRUE(added) << problem;

    Silence(true);
    EXPECT_LT(TimedAdd(added, problem), kWellPastTheBound);
    EXPECT_FALSE(added);
    EXPECT_NE(problem.find("no answer"), std::string::npos) << problem;

    // Answering again, the store connects anew by itself.
    Silence(false);
    TimedAdd(added, problem);
    EXPECT_TRUE(added) << problem;
    // Both reports it took are kept, once; the one it gave up on may have
    // reached the database all the same, once at most.
    std::string counted;
    const auto reports = store_->CountReports("2.0.0", counted).reports;
    EXPECT_GE(reports, 2) << counted;
    EXPECT_LE(reports, 3) << counted;
}

TEST_F(PostgresBoundsTest, AStopEndsTheWaitAtOnce) {
    Silence(true);
    auto add = std::async(std::launch::async, [this] {
        std::string problem;
        return std::make_pair(store_->Add(kReport, 1765929600, problem), problem);
    });
    store_->Interrupt();
    ASSERT_EQ(add.wait_for(kWellPastTheBound), std::future_status::ready);
    const auto [added, problem] = add.get();
    EXPECT_FALSE(added);
    EXPECT_FALSE(problem.empty());
    Silence(false);
}

}  // namespace
