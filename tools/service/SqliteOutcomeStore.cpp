#include <sqlite3.h>

#include <mutex>

#include "tools/service/OutcomeStore.h"

namespace update_service {

namespace {

// How long a write waits for another connection's (another instance of the
// service on the same file, say) before it fails.
constexpr int kBusyMilliseconds = 5000;

constexpr char kSchema[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS outcomes ("
    "  received INTEGER NOT NULL,"
    "  from_version TEXT NOT NULL,"
    "  to_version TEXT NOT NULL,"
    "  package TEXT NOT NULL,"
    "  outcome TEXT NOT NULL,"
    "  reason TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS outcomes_by_release ON outcomes (to_version);";

struct CloseDatabase {
    void operator()(sqlite3* database) const { sqlite3_close_v2(database); }
};
// Ends a statement with its scope, so the early returns and breaks below need no cleanup of their
// own.
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

class SqliteOutcomeStore : public OutcomeStore {
public:
    // Takes over a connection whose schema is already in place; the methods prepare against its
    // tables without checking.
    explicit SqliteOutcomeStore(Database database) : database_(std::move(database)) {}

    bool Add(const ReceivedReport& report, std::int64_t received, std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!Execute("BEGIN IMMEDIATE", problem)) {
            return false;
        }
        Statement insert = Prepare(
            "INSERT INTO outcomes (received, from_version, to_version, package, outcome, reason)"
            " VALUES (?, ?, ?, ?, ?, ?)",
            problem);
        bool kept = insert != nullptr;
        for (const auto& package : report.packages) {
            if (!kept) {
                break;
            }
            sqlite3_reset(insert.get());
            sqlite3_bind_int64(insert.get(), 1, received);
            Bind(insert.get(), 2, report.fromVersion);
            Bind(insert.get(), 3, report.toVersion);
            Bind(insert.get(), 4, package.name);
            Bind(insert.get(), 5, package.outcome);
            Bind(insert.get(), 6, package.reason);
            kept = Step(insert.get(), problem);
        }
        insert.reset();
        std::string ignored;
        return kept ? Execute("COMMIT", problem) : (Execute("ROLLBACK", ignored), false);
    }

    Tally Count(std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Tally tally;
        Statement select = Prepare(
            "SELECT to_version, outcome, reason, COUNT(*) FROM outcomes"
            " GROUP BY to_version, outcome, reason",
            problem);
        while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
            const std::string release = Text(select.get(), 0);
            const std::string outcome = Text(select.get(), 1);
            const std::string reason = Text(select.get(), 2);
            const std::int64_t count = sqlite3_column_int64(select.get(), 3);
            tally[release][outcome] += count;
            if (outcome == "failed") {
                tally[release]["failed:" + (reason.empty() ? std::string("other") : reason)] +=
                    count;
            }
        }
        return tally;
    }

private:
    static void Bind(sqlite3_stmt* statement, int index, const std::string& text) {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    static std::string Text(sqlite3_stmt* statement, int column) {
        const auto* text = sqlite3_column_text(statement, column);
        return text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
    bool Step(sqlite3_stmt* statement, std::string& problem) {
        if (sqlite3_step(statement) == SQLITE_DONE) {
            return true;
        }
        problem = sqlite3_errmsg(database_.get());
        return false;
    }
    Statement Prepare(const char* sql, std::string& problem) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(database_.get(), sql, -1, &statement, nullptr) != SQLITE_OK) {
            problem = sqlite3_errmsg(database_.get());
        }
        return Statement(statement);
    }
    bool Execute(const char* sql, std::string& problem) {
        if (sqlite3_exec(database_.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK) {
            return true;
        }
        problem = sqlite3_errmsg(database_.get());
        return false;
    }

    Database database_;
    // One connection, one statement at a time.
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<OutcomeStore> OpenSqliteStore(const std::string& path, std::string& problem) {
    sqlite3* opened = nullptr;
    const int result =
        sqlite3_open_v2(path.c_str(), &opened,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    Database database(opened);
    if (result != SQLITE_OK) {
        problem = path + ": " + (opened != nullptr ? sqlite3_errmsg(opened) : "cannot be opened");
        return nullptr;
    }
    sqlite3_busy_timeout(database.get(), kBusyMilliseconds);
    char* error = nullptr;
    if (sqlite3_exec(database.get(), kSchema, nullptr, nullptr, &error) != SQLITE_OK) {
        problem = path + ": " + (error != nullptr ? error : "the schema cannot be made");
        sqlite3_free(error);
        return nullptr;
    }
    return std::make_unique<SqliteOutcomeStore>(std::move(database));
}

}  // namespace update_service
