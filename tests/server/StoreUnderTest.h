#pragma once

#include <memory>
#include <string>

#include "server/store/OutcomeStore.h"
#include "support/TestFiles.h"

namespace testing_support {

// A place of the test's own for outcome stores, of one kind: "sqlite", a
// file in a folder of the test's, or "postgres", a database of the test's
// own, made on the server that AUTOUPDATE_TEST_POSTGRES names (a file with
// a libpq connection string, written by scripts/postgres.sh) and dropped
// with the object.
class StoreUnderTest {
public:
    explicit StoreUnderTest(std::string kind);
    ~StoreUnderTest();
    StoreUnderTest(const StoreUnderTest&) = delete;
    StoreUnderTest& operator=(const StoreUnderTest&) = delete;

    // Another store on the same place, as a restarted or second instance of
    // the service opens it; nullptr with the reason in problem.
    std::unique_ptr<update_service::OutcomeStore> Open(std::string& problem) const;

    // Runs sql on the store's place directly, as an older version of the
    // service, or an administrator, would; false with the reason added to
    // the test's failures.
    bool Execute(const std::string& sql) const;
    // The number that sql's first row begins with; -1, added to the test's
    // failures, when there is none.
    long long Number(const std::string& sql) const;

    // For postgres, the connection string of the test's database; empty for
    // sqlite.
    const std::string& connection() const { return connection_; }
    // For sqlite, the store's file.
    std::string SqliteFile() const { return folder_ / "outcomes.sqlite"; }
    // The connection string of the PostgreSQL server that
    // AUTOUPDATE_TEST_POSTGRES names; empty when it names none.
    static std::string ServerConnection();

private:
    std::string kind_;
    ScopedDirectory folder_{"outcome-store"};
    std::string database_;
    std::string connection_;
};

}  // namespace testing_support
