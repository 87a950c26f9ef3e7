/*
 * Gives a test an outcome store of the kind it names: a SQLite file in the object's folder, or a
 * PostgreSQL database made for this object alone. The constructor creates the database and the
 * destructor drops it, while Open() can be called repeatedly to get several stores on the same
 * data. connection_ is filled only once the database exists, and the destructor goes by that.
 */
#include "tools/StoreUnderTest.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

namespace testing_support {

namespace {

// Runs one statement on the server's own database; false with libpq's
// message added to the test's failures.
bool OnServer(const std::string& sql) {
    std::unique_ptr<PGconn, decltype(&PQfinish)> server(
        PQconnectdb(StoreUnderTest::ServerConnection().c_str()), PQfinish);
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(server.get(), sql.c_str()),
                                                         PQclear);
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        ADD_FAILURE() << sql << ": " << PQerrorMessage(server.get());
        return false;
    }
    return true;
}

}  // namespace

std::string StoreUnderTest::ServerConnection() {
    const char* file = std::getenv("AUTOUPDATE_TEST_POSTGRES");
    std::string connection;
    if (file != nullptr) {
        // Only the first line counts; a file that cannot be read leaves the string empty, just as
        // an unset variable does.
        std::getline(std::ifstream(file), connection);
    }
    return connection;
}

StoreUnderTest::StoreUnderTest(std::string kind) : kind_(std::move(kind)) {
    if (kind_ != "postgres") {
        return;
    }
    const std::string server = ServerConnection();
    if (server.empty()) {
        ADD_FAILURE() << "AUTOUPDATE_TEST_POSTGRES names no PostgreSQL server; "
                         "scripts/postgres.sh start DIR starts one and writes DIR/conninfo";
        return;
    }
    static std::atomic<int> made{0};
    // The random number keeps test processes on one server apart, the counter the objects within a
    // process.
    database_ = "outcomes_" + std::to_string(std::random_device{}()) + "_" + std::to_string(made++);
    if (OnServer("CREATE DATABASE " + database_)) {
        connection_ = server + " dbname=" + database_;
    }
}

StoreUnderTest::~StoreUnderTest() {
    if (!connection_.empty()) {
        // FORCE ends sessions still connected, which would otherwise make the drop fail.
        OnServer("DROP DATABASE " + database_ + " WITH (FORCE)");
    }
}

std::unique_ptr<update_service::OutcomeStore> StoreUnderTest::Open(std::string& problem) const {
    if (kind_ == "postgres") {
        return update_service::OpenPostgresStore(connection_, problem);
    }
    return update_service::OpenSqliteStore(folder_ / "outcomes.sqlite", problem);
}

}  // namespace testing_support
