/*
 * Copies an SQLite store into PostgreSQL table by table, as one PostgreSQL transaction that is
 * committed only after each table's row count matches. MoveSqliteStoreToPostgres opens both sides,
 * refuses a target that already holds outcomes, then runs CopyTable over kTables. CopyTable feeds
 * SQLite rows to COPY in chunks, with AppendValue escaping each value. The same problem string
 * carries errors through all the steps, and its being empty is part of how success is judged.
 */
#include "server/store/StoreMove.h"

#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <memory>

#include "server/store/OutcomeStore.h"
#include "server/store/PostgresConnection.h"
#include "server/store/SqliteHandles.h"

namespace update_service {

namespace {

// Every table of the stores and its columns, named alike in both; the
// booleans SQLite keeps as 0 and 1, which PostgreSQL reads as such.
constexpr const char* kTables[][2] = {
    {"reports", "id, received, from_version, to_version, failed"},
    {"outcomes", "report, package, outcome, reason"},
    {"halts", "release, at, why"},
    {"offers", "release, count"},
    {"overrides", "release, halt, percent, at, by_whom"},
    {"report_counts", "release, reports, failed, networks, failing_networks, share_sum"},
    {"network_counts", "release, network, installations, failed"},
    {"tickets", "ticket, received"},
    {"failing_reasons", "release, installation, reason"},
    {"installations", "release, installation, failed, network"},
    {"totals", "release, name, count"},
    {"hourly_counts", "release, hour, name, count"},
    {"installed_versions", "installation, version"},
    {"fleet_counts", "version, count"},
    {"console_sessions", "digest, user_name, expires"},
    {"failed_tokens", "key, at"},
};
// A threshold, not a cap: rows are added whole until a chunk reaches 262144 bytes, so the last row
// may carry it past that.
constexpr std::size_t kCopyChunk = 256 * 1024;
// Four counts summed into one number, which is 0 only if all four tables are empty. Rows in the
// other tables don't show here, but they fail the count after the copy: 2 tickets already there
// and 5 copied give 7 against 5.
constexpr char kOutcomesHeld[] =
    "SELECT (SELECT COUNT(*) FROM reports) + (SELECT COUNT(*) FROM totals)"
    " + (SELECT COUNT(*) FROM halts) + (SELECT COUNT(*) FROM overrides)";

// A value as COPY's text format writes it.
void AppendValue(sqlite3_stmt* row, int column, std::string& out) {
    // The bare \N is COPY's mark for NULL. A text value that happens to be \N comes out as \\N
    // below, so the two stay distinct.
    if (sqlite3_column_type(row, column) == SQLITE_NULL) {
        out += "\\N";
        return;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(row, column));
    // Asked after sqlite3_column_text, which may convert the value, so that the length is that of
    // the converted text.
    const int length = sqlite3_column_bytes(row, column);
    for (int i = 0; i < length; ++i) {
        switch (text[i]) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += text[i];
        }
    }
}

// The number that sql's one row holds, in SQLite; -1 when none.
long long SqliteNumber(sqlite3* database, const std::string& sql) {
    sqlite3_stmt* prepared = nullptr;
    sqlite3_prepare_v2(database, sql.c_str(), -1, &prepared, nullptr);
    const SqliteStatement statement(prepared);
    return statement && sqlite3_step(prepared) == SQLITE_ROW ? sqlite3_column_int64(prepared, 0)
                                                             : -1;
}

// Needs problem to be empty on entry, since any text in it afterwards counts as failure.
bool CopyTable(sqlite3* from, PostgresConnection& to, const char* table, const char* columns,
               std::string& problem) {
    sqlite3_stmt* prepared = nullptr;
    // The same column list goes into the SELECT and the COPY, so values line up by position
    // whatever order either table declares.
    const std::string select = std::string("SELECT ") + columns + " FROM " + table;
    if (sqlite3_prepare_v2(from, select.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
        problem = std::string(table) + ": " + sqlite3_errmsg(from);
        return false;
    }
    const SqliteStatement rows(prepared);
    const int width = sqlite3_column_count(prepared);
    bool more = true;
    const auto next = [&](std::string& chunk) {
        chunk.clear();
        // Once more is false the statement is not stepped again; a further step after the end
        // could restart the query and send its rows twice.
        while (more && chunk.size() < kCopyChunk) {
            const int stepped = sqlite3_step(prepared);
            more = stepped == SQLITE_ROW;
            if (stepped != SQLITE_ROW && stepped != SQLITE_DONE) {
                problem = std::string(table) + ": " + sqlite3_errmsg(from);
                return false;
            }
            for (int column = 0; more && column < width; ++column) {
                AppendValue(prepared, column, chunk);
                // Tabs between values and a newline after the last: a row of three reads a, tab,
                // b, tab, c, newline.
                chunk += column + 1 < width ? '\t' : '\n';
            }
        }
        // The last, partly filled chunk still returns true; the call after it finds more false,
        // leaves the chunk empty and ends the copy.
        return !chunk.empty();
    };
    const std::string copy = std::string("COPY ") + table + " (" + columns + ") FROM STDIN";
    // The callback returns false both at the end of the rows and on a read error, so only problem
    // tells a complete copy from one cut short.
    if (!to.CopyIn(copy, next, problem) || !problem.empty()) {
        problem = std::string(table) + ": " + problem;
        return false;
    }
    return true;
}

}  // namespace

bool MoveSqliteStoreToPostgres(const std::string& sqliteFile, const std::string& connection,
                               std::string& said, std::string& problem) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(sqliteFile, error)) {
        problem = sqliteFile + " is not a store";
        return false;
    }
    // Each brought to this version's tables first: the columns added since
    // a store was made, its tables moved over.
    if (!OpenSqliteStore(sqliteFile, problem) || !OpenPostgresStore(connection, problem, 1)) {
        return false;
    }
    sqlite3* opened = nullptr;
    sqlite3_open_v2(sqliteFile.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
    const SqliteDatabase from(opened);
    const std::atomic<bool> stopping{false};
    const auto to = PostgresConnection::Open(connection, stopping, problem);
    if (!to) {
        problem = "PostgreSQL: " + problem;
        return false;
    }
    // SQLite's snapshot and PostgreSQL's transaction hold for the whole copy.
    if (sqlite3_exec(from.get(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK ||
        !to->Execute("BEGIN", problem)) {
        // An empty problem here means that SQLite's BEGIN failed and PostgreSQL's was not tried,
        // so the text comes from SQLite.
        problem = problem.empty() ? sqliteFile + ": " + sqlite3_errmsg(from.get()) : problem;
        return false;
    }
    const auto held = to->Execute(kOutcomesHeld, problem);
    if (!held || std::stoll(PQgetvalue(held.get(), 0, 0)) > 0) {
        problem = held ? "the PostgreSQL database holds outcomes already; a store moves into an "
                         "empty one"
                       : problem;
        return false;
    }
    long long rows = 0;
    for (const auto& [table, columns] : kTables) {
        if (!CopyTable(from.get(), *to, table, columns, problem)) {
            return false;
        }
        const std::string count = std::string("SELECT COUNT(*) FROM ") + table;
        // Read within the same SQLite transaction as the copy, so it counts the rows that were
        // copied. A failed count gives -1, which no PostgreSQL count equals, and so stops the
        // move.
        const long long copied = SqliteNumber(from.get(), count);
        const PostgresResult there = to->Execute(count, problem);
        if (!there || std::stoll(PQgetvalue(there.get(), 0, 0)) != copied) {
            // Returning here, as at any earlier step, leaves the transaction without its COMMIT,
            // so the tables copied so far are not kept.
            problem = std::string(table) + ": the rows copied do not add up";
            return false;
        }
        rows += copied;
    }
    // The reports to come are numbered after those moved.
    if (!to->Execute("SELECT setval('reports_id_seq', COALESCE(MAX(id), 0) + 1, false)"
                     " FROM reports;"
                     "COMMIT",
                     problem)) {
        return false;
    }
    said = "moved " + std::to_string(SqliteNumber(from.get(), "SELECT COUNT(*) FROM reports")) +
           " reports and their counts, " + std::to_string(rows) + " rows in all, from " +
           sqliteFile;
    return true;
}

}  // namespace update_service
