/*
 * Gives each test a place for outcome stores and a way to look at it from outside the store. For
 * "postgres" the constructor creates a database on the test server and the destructor drops it;
 * any other kind is a SQLite file in the object's folder. Open hands that place to the real store,
 * while Execute and Number make a connection of their own for each call, so they see what the
 * store has committed. connection_ is set only once the database exists, and the clean-up goes by
 * it.
 */
#include "server/StoreUnderTest.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>

namespace testing_support {

namespace {

// Runs sql on a PostgreSQL database; false with libpq's message added to
// the test's failures.
bool OnPostgres(const std::string& connection, const std::string& sql) {
    // A failed connection needs no check of its own: PQexec then returns null, which
    // PQresultStatus reports as a fatal error. The result is declared second and so is cleared
    // before the connection closes.
    std::unique_ptr<PGconn, decltype(&PQfinish)> database(PQconnectdb(connection.c_str()),
                                                          PQfinish);
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(database.get(), sql.c_str()),
                                                         PQclear);
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK &&
        PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        ADD_FAILURE() << sql << ": " << PQerrorMessage(database.get());
        return false;
    }
    return true;
}

bool OnServer(const std::string& sql) {
    return OnPostgres(StoreUnderTest::ServerConnection(), sql);
}

}  // namespace

std::string StoreUnderTest::ServerConnection() {
    const char* file = std::getenv("AUTOUPDATE_TEST_POSTGRES");
    std::string connection;
    if (file != nullptr) {
        // Only the first line counts. A file that cannot be opened gives an empty string, the same
        // as an unset variable.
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
    // The random number keeps test processes apart on a shared server, the counter keeps objects
    // within one process apart. The name has only lower-case letters, digits and underscores, so
    // it can stand unquoted in SQL.
    database_ = "outcomes_" + std::to_string(std::random_device{}()) + "_" + std::to_string(made++);
    if (OnServer("CREATE DATABASE " + database_)) {
        // libpq takes the last value of a repeated key, so this dbname wins over one in the
        // server's string.
        connection_ = server + " dbname=" + database_;
    }
}

StoreUnderTest::~StoreUnderTest() {
    if (!connection_.empty()) {
        // FORCE ends sessions still open on the database, such as a store that outlives this
        // object; without it they would make the drop fail.
        OnServer("DROP DATABASE " + database_ + " WITH (FORCE)");
    }
}

std::unique_ptr<update_service::OutcomeStore> StoreUnderTest::Open(std::string& problem) const {
    if (kind_ == "postgres") {
        return update_service::OpenPostgresStore(connection_, problem);
    }
    return update_service::OpenSqliteStore(folder_ / "outcomes.sqlite", problem);
}

bool StoreUnderTest::Execute(const std::string& sql) const {
    if (kind_ == "postgres") {
        return OnPostgres(connection_, sql);
    }
    sqlite3* opened = nullptr;
    // SQLite hands out a handle even when opening fails, so it is owned and closed either way.
    sqlite3_open((folder_ / "outcomes.sqlite").c_str(), &opened);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> database(opened, sqlite3_close);
    if (sqlite3_exec(database.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sql << ": " << sqlite3_errmsg(database.get());
        return false;
    }
    return true;
}

long long StoreUnderTest::Number(const std::string& sql) const {
    if (kind_ == "postgres") {
        std::unique_ptr<PGconn, decltype(&PQfinish)> database(PQconnectdb(connection_.c_str()),
                                                              PQfinish);
        std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(database.get(), sql.c_str()),
                                                             PQclear);
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) < 1) {
            ADD_FAILURE() << sql << ": " << PQerrorMessage(database.get());
            return -1;
        }
        return std::stoll(PQgetvalue(result.get(), 0, 0));
    }
    sqlite3* opened = nullptr;
    sqlite3_open((folder_ / "outcomes.sqlite").c_str(), &opened);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> database(opened, sqlite3_close);
    // Stays -1 when the sql fails or gives no row; a NULL in the first column gives -1 too.
    long long number = -1;
    const auto first = [](void* number, int, char** values, char**) {
        *static_cast<long long*>(number) = values[0] != nullptr ? std::stoll(values[0]) : -1;
        return 1;  // the first row is enough
    };
    // The callback's 1 makes this end with SQLITE_ABORT even when all went well, so the result is
    // not looked at and number decides.
    sqlite3_exec(database.get(), sql.c_str(), first, &number, nullptr);
    if (number < 0) {
        ADD_FAILURE() << sql << ": no number";
    }
    return number;
}

}  // namespace testing_support
