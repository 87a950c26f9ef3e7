/*
 * Keeps update reports, the running counts drawn from them, halts, overrides, offers, console
 * sessions and failed tokens in one SQLite file. OpenSqliteStore opens the file, brings its schema
 * up to date and only then hands the connection to the store. A report goes from Add through
 * batches_ to Commit, which runs KeepReport for each report of a batch inside one transaction.
 * KeepReport writes the report's rows and raises the counts together, so reads take their numbers
 * from small tables instead of going over the reports. The connection and its cache of prepared
 * statements are shared under mutex_.
 */
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "server/store/GroupCommit.h"
#include "server/store/OutcomeNamesSql.h"
#include "server/store/OutcomeStore.h"
#include "server/store/PendingReport.h"
#include "server/store/SqliteHandles.h"
#include "wire/PackageReport.h"

namespace update_service {

namespace {

// How long a write waits for another connection's (another instance of the
// service on the same file, say) before it fails.
constexpr int kBusyMilliseconds = 5000;

// Run at each opening, so each statement must do nothing harmful on a store that already has its
// tables. CREATE TABLE IF NOT EXISTS leaves an older table as it is: a column added here later
// also needs an entry in kLaterColumns. With WAL, other connections can read while one writes;
// synchronous=NORMAL can lose the last commits in a power failure, but does not corrupt the file.
constexpr char kSchema[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS reports ("
    "  id INTEGER PRIMARY KEY,"
    "  received INTEGER NOT NULL,"
    "  from_version TEXT NOT NULL,"
    "  to_version TEXT NOT NULL,"
    "  failed INTEGER NOT NULL);"
    // Reports are read only in whole, to fill the counts of a store made
    // before them: an index by release would cost each report a write.
    "DROP INDEX IF EXISTS reports_by_release;"
    "CREATE TABLE IF NOT EXISTS outcomes ("
    "  report INTEGER NOT NULL REFERENCES reports (id),"
    "  package TEXT NOT NULL,"
    "  outcome TEXT NOT NULL,"
    "  reason TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS halts ("
    "  release TEXT PRIMARY KEY,"
    "  at INTEGER NOT NULL,"
    "  why TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS offers ("
    "  release TEXT PRIMARY KEY,"
    "  count INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS overrides ("
    "  release TEXT PRIMARY KEY,"
    "  halt TEXT NOT NULL,"
    "  percent REAL,"
    "  at INTEGER NOT NULL,"
    "  by_whom TEXT NOT NULL);"
    // Kept with each report, so that judging a release after a report does
    // not count all of them again; filled once from the reports of a store
    // made before it.
    "CREATE TABLE IF NOT EXISTS report_counts ("
    "  release TEXT PRIMARY KEY,"
    "  reports INTEGER NOT NULL,"
    "  failed INTEGER NOT NULL,"
    "  networks INTEGER NOT NULL DEFAULT 0,"
    "  failing_networks INTEGER NOT NULL DEFAULT 0,"
    "  share_sum REAL NOT NULL DEFAULT 0);"
    // The same per network that installations reported from.
    "CREATE TABLE IF NOT EXISTS network_counts ("
    "  release TEXT NOT NULL,"
    "  network TEXT NOT NULL,"
    "  installations INTEGER NOT NULL,"
    "  failed INTEGER NOT NULL,"
    "  PRIMARY KEY (release, network)) WITHOUT ROWID;"
    // The tickets taken, each once; and each installation per release, so
    // that one that reports again is counted once.
    "CREATE TABLE IF NOT EXISTS tickets ("
    "  ticket TEXT PRIMARY KEY,"
    "  received INTEGER NOT NULL);"
    // Each installation once per reason that it reported a failed package
    // for.
    "CREATE TABLE IF NOT EXISTS failing_reasons ("
    "  release TEXT NOT NULL,"
    "  installation TEXT NOT NULL,"
    "  reason TEXT NOT NULL,"
    "  PRIMARY KEY (release, installation, reason)) WITHOUT ROWID;"
    // The counts that the status and the console read, kept with each
    // report and offer: all time, and per hour; filled once from the
    // reports of a store made before them.
    "CREATE TABLE IF NOT EXISTS totals ("
    "  release TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  count INTEGER NOT NULL,"
    "  PRIMARY KEY (release, name)) WITHOUT ROWID;"
    // Kept in the order of its key, so that the hours since one are read
    // in one pass.
    "CREATE TABLE IF NOT EXISTS hourly_counts ("
    "  release TEXT NOT NULL,"
    "  hour INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  count INTEGER NOT NULL,"
    "  PRIMARY KEY (hour, release, name)) WITHOUT ROWID;"
    // Each installation's version now, and how many are on each.
    "CREATE TABLE IF NOT EXISTS fleet_counts ("
    "  version TEXT PRIMARY KEY,"
    "  count INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS console_sessions ("
    "  digest TEXT PRIMARY KEY,"
    "  user_name TEXT NOT NULL,"
    "  expires INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS failed_tokens (key TEXT NOT NULL, at INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS failed_tokens_by_key ON failed_tokens (key, at);"
    "CREATE INDEX IF NOT EXISTS failed_tokens_by_time ON failed_tokens (at);"
    // What pruning looks a report's outcomes up by.
    "CREATE INDEX IF NOT EXISTS outcomes_by_report ON outcomes (report);";
// The tables of one row per installation (and release), kept in their key's
// order without a rowid: the key is all they are looked up by, and a rowid
// table would keep it twice. A store made before them is moved over once.
constexpr const char* kKeyedTables[][2] = {
    {"installations",
     "(release TEXT NOT NULL, installation TEXT NOT NULL, failed INTEGER NOT NULL,"
     " network TEXT NOT NULL DEFAULT '', PRIMARY KEY (release, installation)) WITHOUT ROWID"},
    {"installed_versions", "(installation TEXT PRIMARY KEY, version TEXT NOT NULL) WITHOUT ROWID"},
};

// The running counts of a store made before them, from its reports; each
// only when it is empty. SQLite would read every report to find out, so
// these run only when one of them is.
constexpr char kFills[] =
    "INSERT INTO report_counts (release, reports, failed)"
    "  SELECT to_version, COUNT(*), SUM(failed) FROM reports"
    "  WHERE NOT EXISTS (SELECT 1 FROM report_counts) GROUP BY to_version;"
    "INSERT INTO totals (release, name, count)"
    "  SELECT release, name, COUNT(*) FROM (" OUTCOME_NAMES
    ")"
    "  WHERE NOT EXISTS (SELECT 1 FROM totals) GROUP BY release, name;"
    "INSERT INTO hourly_counts (release, hour, name, count)"
    "  SELECT release, received / 3600 * 3600, name, COUNT(*) FROM (" OUTCOME_NAMES
    ")"
    "  WHERE NOT EXISTS (SELECT 1 FROM hourly_counts) GROUP BY release, received / 3600, name;";
// Columns that a store made before them lacks: table, column, definition.
constexpr const char* kLaterColumns[][3] = {
    {"installations", "network", "TEXT NOT NULL DEFAULT ''"},
    {"report_counts", "networks", "INTEGER NOT NULL DEFAULT 0"},
    {"report_counts", "failing_networks", "INTEGER NOT NULL DEFAULT 0"},
    {"report_counts", "share_sum", "REAL NOT NULL DEFAULT 0"},
};
// Installations counted before networks were all from one network, the
// unknown one; only their releases have no network.
constexpr char kNetworkFill[] =
    "INSERT OR IGNORE INTO network_counts (release, network, installations, failed)"
    "  SELECT release, '', reports, failed FROM report_counts WHERE networks = 0 AND reports > 0;"
    "UPDATE report_counts SET networks = 1, failing_networks = failed > 0,"
    "  share_sum = CAST(failed AS REAL) / reports WHERE networks = 0 AND reports > 0;";
// Gives one row, 1 or 0. A new store has no reports and gives 0; a store with reports but an empty
// totals table gives 1, and kFills then fills just the tables that are empty. Each EXISTS stops at
// its first row, so asking stays cheap on a large store.
constexpr char kFillsWanted[] =
    "SELECT EXISTS (SELECT 1 FROM reports) AND (NOT EXISTS (SELECT 1 FROM report_counts) OR"
    " NOT EXISTS (SELECT 1 FROM totals) OR NOT EXISTS (SELECT 1 FROM hourly_counts))";

// A statement of the store's, prepared once: done with, it is made ready
// for its next use.
struct ResetStatement {
    // Does not finalize: prepared_ owns the statement, and this only ends one use of it. The reset
    // closes the statement's cursor, which would otherwise keep a read open, and clearing the
    // bindings keeps one call's values out of the next.
    void operator()(sqlite3_stmt* statement) const {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};
using Database = SqliteDatabase;
using Statement = std::unique_ptr<sqlite3_stmt, ResetStatement>;

// Pruning's steps, each with ?1 its bound and ?2 its size: the oldest
// reports and their packages, report tickets (a rowid's order is the order
// they were taken in), and whole hours of counts up to the hour that the
// step's size reaches.
#define OLDEST_REPORTS                                                                 \
    "SELECT id FROM reports WHERE id IN (SELECT id FROM reports ORDER BY id LIMIT ?2)" \
    " AND received < ?1"
// Has to run before kPruneReports, in the same transaction: both find their ids in reports, so
// once the reports are gone their outcomes cannot be found. With ids 1 to 5 received at 10, 20,
// 30, 40 and 50, ?1 = 25 and ?2 = 3, the inner SELECT gives 1, 2 and 3, and the bound leaves 1 and
// 2.
constexpr char kPruneOutcomes[] = "DELETE FROM outcomes WHERE report IN (" OLDEST_REPORTS ")";
// The limit applies before the bound, so a step considers at most ?2 reports, even when few of
// them or none are old enough.
constexpr char kPruneReports[] = "DELETE FROM reports WHERE id IN (" OLDEST_REPORTS ")";
#undef OLDEST_REPORTS
// Limit and bound work as they do for reports. TakeTicket no longer knows a ticket removed here,
// so the bound also decides how long a repeated ticket is recognised.
constexpr char kPruneTickets[] =
    "DELETE FROM tickets WHERE rowid IN (SELECT rowid FROM tickets ORDER BY rowid LIMIT ?2)"
    " AND received < ?1";
// ?2 counts rows, but the cut falls between hours, so a step may remove more than ?2 rows. With
// rows at hours 0, 0, 0, 3600, 3600 and 7200, ?1 = 7200 and ?2 = 4, the fourth row is at 3600, and
// all five rows of hours 0 and 3600 go. With fewer than ?2 rows under the bound the subquery is
// NULL, and COALESCE lets everything under the bound go.
constexpr char kPruneHours[] =
    "DELETE FROM hourly_counts WHERE hour < ?1 AND hour <= COALESCE("
    "(SELECT hour FROM hourly_counts WHERE hour < ?1 ORDER BY hour LIMIT 1 OFFSET ?2 - 1), ?1)";
// Reports kept in one transaction, at most.
constexpr std::size_t kLargestBatch = 128;
// How often a write that waits looks again.
constexpr int kBusyLookMilliseconds = 10;

// The public methods that use the connection take mutex_, Add by way of Commit; the private
// helpers expect it to be held. The mutex is not recursive, so a helper must not call a public
// method that locks. In each method the lock is declared before the statements, so they are reset
// while it is still held.
class SqliteOutcomeStore : public OutcomeStore {
public:
    // The handler is given this, so the store must stay at one address for as long as the
    // connection is open. SQLite keeps one busy handler per connection: this one replaces the
    // timeout that OpenSqliteStore set for its own work.
    explicit SqliteOutcomeStore(Database database) : database_(std::move(database)) {
        sqlite3_busy_handler(database_.get(), &SqliteOutcomeStore::WaitWhileBusy, this);
    }

    // Takes no lock: the thread that holds mutex_ may be the very one waiting in the busy handler,
    // and it has to see the flag to give up early.
    void Interrupt() override { interrupted_ = true; }

    BatchSizes Batches() const override { return batches_.Sizes(); }

    // Each step one short transaction, so that the reports waiting for the
    // one writer wait for no more than a step.
    bool Prune(std::int64_t reportsBefore, std::int64_t hoursBefore, std::size_t& removed,
               std::string& problem) override {
        // One call removes rows of one kind at most, and removed tells how many; 0 together with
        // true means that none of the steps found anything to remove.
        std::lock_guard<std::mutex> lock(mutex_);
        removed = 0;
        // Runs the statements in order in one transaction, each with the same bound and size. Each
        // statement is reset at the end of its turn of the loop, before the commit.
        const auto step = [&](std::initializer_list<const char*> statements, std::int64_t before) {
            return InTransaction(problem, [&] {
                for (const char* sql : statements) {
                    Statement statement = Prepare(sql, problem);
                    if (statement == nullptr) {
                        return false;
                    }
                    sqlite3_bind_int64(statement.get(), 1, before);
                    sqlite3_bind_int64(statement.get(), 2, static_cast<sqlite3_int64>(kPruneStep));
                    if (!Step(statement.get(), problem)) {
                        return false;
                    }
                }
                // sqlite3_changes tells of the last statement alone: for the first step that is
                // the number of reports, without the outcomes deleted before them.
                removed = static_cast<std::size_t>(sqlite3_changes(database_.get()));
                return true;
            });
        };
        // Tickets are tried only when no report was removed, and hours only when no ticket was
        // either. A failed step ends the chain through &&, with its reason in problem.
        return step({kPruneOutcomes, kPruneReports}, reportsBefore) &&
               (removed > 0 || step({kPruneTickets}, reportsBefore)) &&
               (removed > 0 || step({kPruneHours}, hoursBefore));
    }

    // Must not take mutex_: the reports that batches_ gathers are written by Commit, which locks
    // it itself, and holding it here would block that. After the call, after holds the release's
    // new counts, or nothing when the report was refused or changed none of them.
    bool Add(const ReceivedReport& report, std::int64_t received, std::string& problem,
             std::optional<ReportCount>& after) override {
        return AddInBatch(batches_, report, received, problem, after);
    }

    // Reads the totals that AddCounts and CountFailingReasons keep, so the cost grows with the
    // number of releases and names, not of reports. When the statement cannot be prepared the
    // tally is empty and problem says why.
    Tally Count(std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Tally tally;
        Statement select = Prepare("SELECT release, name, count FROM totals", problem);
        while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
            tally[Text(select.get(), 0)][Text(select.get(), 1)] =
                sqlite3_column_int64(select.get(), 2);
        }
        return tally;
    }

    HourlyTally CountByHour(std::int64_t since, std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        HourlyTally tally;
        Statement select = Prepare(
            "SELECT release, hour, name, count FROM hourly_counts WHERE hour >= ?", problem);
        // The bound goes through the same HourOf as the stored hours. A since in the middle of an
        // hour, compared as it is, would miss that hour's row, which is stored under the hour's
        // start.
        if (select) {
            sqlite3_bind_int64(select.get(), 1, HourOf(since));
        }
        while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
            tally[Text(select.get(), 0)][sqlite3_column_int64(select.get(), 1)]
                 [Text(select.get(), 2)] = sqlite3_column_int64(select.get(), 3);
        }
        return tally;
    }

    // A version keeps its row at 0 after its last installation has moved on, since
    // MoveInstallation only adds and subtracts; the condition leaves such versions out.
    std::map<std::string, std::int64_t> Fleet(std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::map<std::string, std::int64_t> fleet;
        Statement select =
            Prepare("SELECT version, count FROM fleet_counts WHERE count > 0", problem);
        while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
            fleet[Text(select.get(), 0)] = sqlite3_column_int64(select.get(), 1);
        }
        return fleet;
    }

    // A release that has no row yet gives a ReportCount as it is by default, without a problem:
    // nothing reported is not a failure.
    ReportCount CountReports(const std::string& release, std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ReportCount count;
        Statement select = Prepare(
            "SELECT reports, failed, networks, failing_networks, share_sum FROM report_counts"
            " WHERE release = ?",
            problem);
        if (select) {
            Bind(select.get(), 1, release);
            if (sqlite3_step(select.get()) == SQLITE_ROW) {
                count = ReadReportCount(select.get());
            }
        }
        return count;
    }

    // The first halt of a release stands: a second one is ignored, keeps the earlier time and
    // reason, and still returns true.
    bool Halt(const std::string& release, std::int64_t at, const std::string& why,
              std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement insert =
            Prepare("INSERT OR IGNORE INTO halts (release, at, why) VALUES (?, ?, ?)", problem);
        if (!insert) {
            return false;
        }
        Bind(insert.get(), 1, release);
        sqlite3_bind_int64(insert.get(), 2, at);
        Bind(insert.get(), 3, why);
        return Step(insert.get(), problem);
    }

    std::map<std::string, SelfHalt> Halts(std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::map<std::string, SelfHalt> halts;
        Statement select = Prepare("SELECT release, why, at FROM halts", problem);
        while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
            halts[Text(select.get(), 0)] = {Text(select.get(), 1),
                                            sqlite3_column_int64(select.get(), 2)};
        }
        return halts;
    }

    // REPLACE puts a whole new row in place of the old one, so nothing of an earlier override
    // remains. An override without a percent therefore clears a percent that was set before.
    bool SetOverride(const std::string& release, const RolloutOverride& value,
                     std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement upsert = Prepare(
            "INSERT OR REPLACE INTO overrides (release, halt, percent, at, by_whom)"
            " VALUES (?, ?, ?, ?, ?)",
            problem);
        if (!upsert) {
            return false;
        }
        Bind(upsert.get(), 1, release);
        Bind(upsert.get(), 2, HaltName(value.halt));
        // NULL stands for no percent at all, which is different from 0; Overrides makes the same
        // distinction when it reads the row.
        if (value.percent) {
            sqlite3_bind_double(upsert.get(), 3, *value.percent);
        } else {
            sqlite3_bind_null(upsert.get(), 3);
        }
        sqlite3_bind_int64(upsert.get(), 4, value.at);
        Bind(upsert.get(), 5, value.by);
        return Step(upsert.get(), problem);
    }

    std::map<std::string, RolloutOverride> Overrides(std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::map<std::string, RolloutOverride> overrides;
        Statement select =
            Prepare("SELECT release, halt, percent, at, by_whom FROM overrides", problem);
        while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
            RolloutOverride& value = overrides[Text(select.get(), 0)];
            value.halt = HaltNamed(Text(select.get(), 1));
            // sqlite3_column_double gives 0.0 for NULL, so without this check an override without
            // a percent would come back as one of 0 percent.
            if (sqlite3_column_type(select.get(), 2) != SQLITE_NULL) {
                value.percent = sqlite3_column_double(select.get(), 2);
            }
            value.at = sqlite3_column_int64(select.get(), 3);
            value.by = Text(select.get(), 4);
        }
        return overrides;
    }

    // The offers are kept together or not at all: a failure at one release undoes those before it,
    // so adding the same map again after a false does not count them twice. An empty map changes
    // nothing and succeeds.
    bool AddOffers(const std::map<std::string, std::int64_t>& offers, std::int64_t at,
                   std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return InTransaction(problem, [&] {
            // excluded.count is the count that the insert brought: with 5 stored and 3 added the
            // row becomes 8. The database does the sum, so no earlier count has to be read first.
            Statement upsert = Prepare(
                "INSERT INTO offers (release, count) VALUES (?, ?)"
                " ON CONFLICT (release) DO UPDATE SET count = count + excluded.count",
                problem);
            bool kept = upsert != nullptr;
            for (const auto& [release, count] : offers) {
                if (!kept) {
                    break;
                }
                // A statement that has been stepped takes no new values until it is reset. On the
                // first turn this does nothing.
                sqlite3_reset(upsert.get());
                Bind(upsert.get(), 1, release);
                sqlite3_bind_int64(upsert.get(), 2, count);
                // Each release is counted in offers for all time and in its hour under
                // kOffersCount. The two have to be raised in the same transaction, or they would
                // drift apart.
                kept = Step(upsert.get(), problem) &&
                       AddHourly(release, at, kOffersCount, count, problem);
            }
            return kept;
        });
    }

    std::map<std::string, std::int64_t> Offers(std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::map<std::string, std::int64_t> offers;
        Statement select = Prepare("SELECT release, count FROM offers", problem);
        while (select && sqlite3_step(select.get()) == SQLITE_ROW) {
            offers[Text(select.get(), 0)] = sqlite3_column_int64(select.get(), 1);
        }
        return offers;
    }

    // Expired sessions are removed whenever one is added, so the table does not grow with old
    // ones. The row holds the SessionDigest of the key and not the key, so FindSession and
    // EndSession have to look it up through the same function.
    bool AddSession(const std::string& key, const std::string& user, std::int64_t now,
                    std::int64_t expires, std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return InTransaction(problem, [&] {
            Statement prune = Prepare("DELETE FROM console_sessions WHERE expires <= ?", problem);
            Statement insert = Prepare(
                "INSERT OR REPLACE INTO console_sessions (digest, user_name, expires) VALUES (?, "
                "?, ?)",
                problem);
            if (prune == nullptr || insert == nullptr) {
                return false;
            }
            // Exactly the opposite of FindSession's condition: a session that expires at 100 is
            // still found at 99, and at 100 it is no longer found and may be deleted.
            sqlite3_bind_int64(prune.get(), 1, now);
            if (!Step(prune.get(), problem)) {
                return false;
            }
            Bind(insert.get(), 1, SessionDigest(key));
            Bind(insert.get(), 2, user);
            sqlite3_bind_int64(insert.get(), 3, expires);
            return Step(insert.get(), problem);
        });
    }

    // Checks the expiry itself, because an expired row stays in the table until the next
    // AddSession.
    std::optional<std::string> FindSession(const std::string& key, std::int64_t now,
                                           std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement select = Prepare(
            "SELECT user_name FROM console_sessions WHERE digest = ? AND expires > ?", problem);
        if (select == nullptr) {
            return std::nullopt;
        }
        Bind(select.get(), 1, SessionDigest(key));
        sqlite3_bind_int64(select.get(), 2, now);
        if (sqlite3_step(select.get()) != SQLITE_ROW) {
            return std::nullopt;
        }
        return Text(select.get(), 0);
    }

    // Ending a session that does not exist succeeds too, since a DELETE that matches no row still
    // runs to its end.
    bool EndSession(const std::string& key, std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        Statement remove = Prepare("DELETE FROM console_sessions WHERE digest = ?", problem);
        if (remove == nullptr) {
            return false;
        }
        Bind(remove.get(), 1, SessionDigest(key));
        return Step(remove.get(), problem);
    }

    // The pruning goes over every key, not only this one. Callers therefore have to use the same
    // window for all keys: a later since for one would delete times that another still counts.
    bool AddFailedToken(const std::string& key, std::int64_t at, std::int64_t since,
                        std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        return InTransaction(problem, [&] {
            Statement prune = Prepare("DELETE FROM failed_tokens WHERE at <= ?", problem);
            Statement insert =
                Prepare("INSERT INTO failed_tokens (key, at) VALUES (?, ?)", problem);
            if (prune == nullptr || insert == nullptr) {
                return false;
            }
            // Removes times up to and including since, while FailedTokensSince takes those after
            // it, so a time that this window still counts is not deleted.
            sqlite3_bind_int64(prune.get(), 1, since);
            Bind(insert.get(), 1, key);
            sqlite3_bind_int64(insert.get(), 2, at);
            return Step(prune.get(), problem) && Step(insert.get(), problem);
        });
    }

    // The times come oldest first. The index on key and at serves both the condition and the
    // order, so nothing has to be sorted.
    std::vector<std::int64_t> FailedTokensSince(const std::string& key, std::int64_t since,
                                                std::string& problem) override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::int64_t> times;
        Statement select =
            Prepare("SELECT at FROM failed_tokens WHERE key = ? AND at > ? ORDER BY at", problem);
        if (select == nullptr) {
            return times;
        }
        Bind(select.get(), 1, key);
        sqlite3_bind_int64(select.get(), 2, since);
        while (sqlite3_step(select.get()) == SQLITE_ROW) {
            times.push_back(sqlite3_column_int64(select.get(), 0));
        }
        return times;
    }

private:
    // Adds counts to the release's totals and to its hour of at.
    bool AddCounts(const std::string& release, std::int64_t at,
                   const std::map<std::string, std::int64_t>& counts, std::string& problem) {
        // Once a name fails, kept stops the loop, and false makes the callers give up, so that the
        // savepoint in Commit undoes what was already added. Totals and hours get the same counts,
        // one name at a time.
        Statement total = Prepare(
            "INSERT INTO totals (release, name, count) VALUES (?, ?, ?)"
            " ON CONFLICT (release, name) DO UPDATE SET count = count + excluded.count",
            problem);
        bool kept = total != nullptr;
        for (const auto& [name, count] : counts) {
            if (!kept) {
                break;
            }
            sqlite3_reset(total.get());
            Bind(total.get(), 1, release);
            Bind(total.get(), 2, name);
            sqlite3_bind_int64(total.get(), 3, count);
            kept = Step(total.get(), problem) && AddHourly(release, at, name, count, problem);
        }
        return kept;
    }

    bool AddHourly(const std::string& release, std::int64_t at, const std::string& name,
                   std::int64_t count, std::string& problem) {
        Statement hourly = Prepare(
            "INSERT INTO hourly_counts (release, hour, name, count) VALUES (?, ?, ?, ?)"
            " ON CONFLICT (hour, release, name) DO UPDATE SET count = count + excluded.count",
            problem);
        if (hourly == nullptr) {
            return false;
        }
        Bind(hourly.get(), 1, release);
        // The hour has to agree with the received / 3600 * 3600 of kFills, by which 7300 becomes
        // 7200. If the two differed, counts of one hour would lie in two rows.
        sqlite3_bind_int64(hourly.get(), 2, HourOf(at));
        Bind(hourly.get(), 3, name);
        sqlite3_bind_int64(hourly.get(), 4, count);
        return Step(hourly.get(), problem);
    }

    // Moves the installation to version in the fleet's counts; one without
    // an id is not in the fleet.
    bool MoveInstallation(const std::string& installation, const std::string& version,
                          std::string& problem) {
        if (installation.empty()) {
            return true;
        }
        Statement prior =
            Prepare("SELECT version FROM installed_versions WHERE installation = ?", problem);
        if (prior == nullptr) {
            return false;
        }
        Bind(prior.get(), 1, installation);
        // Not run through Step, because a row is a good result here: SQLITE_ROW means a known
        // installation, SQLITE_DONE a new one, and anything else an error.
        const int stepped = sqlite3_step(prior.get());
        if (stepped != SQLITE_ROW && stepped != SQLITE_DONE) {
            problem = sqlite3_errmsg(database_.get());
            return false;
        }
        const std::optional<std::string> before =
            stepped == SQLITE_ROW ? std::optional<std::string>(Text(prior.get(), 0)) : std::nullopt;
        // An installation without an earlier version has an empty optional, which equals no
        // string, so it goes on to be placed. One that reports the same version again writes
        // nothing.
        if (before == version) {
            return true;
        }
        Statement place = Prepare(
            "INSERT OR REPLACE INTO installed_versions (installation, version) VALUES (?, ?)",
            problem);
        Statement count = Prepare(
            "INSERT INTO fleet_counts (version, count) VALUES (?, ?)"
            " ON CONFLICT (version) DO UPDATE SET count = count + excluded.count",
            problem);
        if (place == nullptr || count == nullptr) {
            return false;
        }
        Bind(place.get(), 1, installation);
        Bind(place.get(), 2, version);
        // A move from 1.0 to 1.1 adds 1 to 1.1 and takes 1 from 1.0, so the sum over the versions
        // stays the same; a first report only adds. The one statement serves both, which is why it
        // is reset before each use.
        const auto addTo = [&](const std::string& counted, int change) {
            sqlite3_reset(count.get());
            Bind(count.get(), 1, counted);
            sqlite3_bind_int(count.get(), 2, change);
            return Step(count.get(), problem);
        };
        return Step(place.get(), problem) && addTo(version, 1) && (!before || addTo(*before, -1));
    }

    // Takes the ticket, unless it was taken before: then problem says so.
    // The reports that waited together, in one transaction: SQLite writes
    // and syncs its log once for all of them. A report that fails (its
    // ticket used) is undone alone.
    void Commit(const std::vector<PendingReport*>& batch) {
        // Held for the whole batch, so other users of the connection cannot slip a statement into
        // the open transaction, which SQLite would make a part of it.
        std::lock_guard<std::mutex> lock(mutex_);
        std::string problem;
        // The body returns true even when reports in it were refused: those are undone through
        // their savepoints, and the others still have to be committed. It fails only when a
        // savepoint cannot be made.
        const bool committed = InTransaction(problem, [&] {
            for (PendingReport* pending : batch) {
                // Every report of the batch is then refused, and says why.
                if (!Execute("SAVEPOINT report", problem)) {
                    return false;
                }
                // Sees the rows of the reports earlier in the batch, so two reports with the same
                // ticket in one batch do not both pass, and after includes the counts of those
                // before it.
                pending->kept = KeepReport(*pending->report, pending->received, pending->after,
                                           pending->problem);
                std::string ignored;
                // KeepReport may fail after it has filled after, and those counts are undone with
                // the rest. ROLLBACK TO undoes the work but leaves the savepoint open, so the
                // RELEASE below is needed in both cases; without it the savepoints would pile up.
                if (!pending->kept) {
                    pending->after.reset();
                    Execute("ROLLBACK TO report", ignored);
                }
                Execute("RELEASE report", ignored);
            }
            return true;
        });
        // This overrides what was noted for each report, including those that KeepReport had
        // accepted: without the commit none of them is in the store.
        if (!committed) {
            for (PendingReport* pending : batch) {
                pending->kept = false;
                pending->after.reset();  // rolled back: the counts are as before
                pending->problem = problem;
            }
        }
    }

    // A report without packages is still kept, as one that did not fail. On false some rows may
    // already be written; the caller has to undo them, as Commit does with its savepoint.
    bool KeepReport(const ReceivedReport& report, std::int64_t received,
                    std::optional<ReportCount>& after, std::string& problem) {
        after.reset();
        bool failed = false;
        for (const auto& package : report.packages) {
            failed = failed || CountsAsFailure(package.outcome);
        }
        // Comes first, so that a used ticket refuses the report before anything else is written. A
        // report without a ticket is not checked for being repeated.
        if (!report.identity.ticket.empty() &&
            !TakeTicket(report.identity.ticket, received, problem)) {
            return false;
        }
        Statement head = Prepare(
            "INSERT INTO reports (received, from_version, to_version, failed) VALUES (?, ?, ?, "
            "?)",
            problem);
        bool kept = head != nullptr;
        if (kept) {
            sqlite3_bind_int64(head.get(), 1, received);
            Bind(head.get(), 2, report.fromVersion);
            Bind(head.get(), 3, report.toVersion);
            sqlite3_bind_int(head.get(), 4, failed ? 1 : 0);
            kept = Step(head.get(), problem);
        }
        // Read right after the insert into reports, because later inserts into other rowid tables,
        // report_counts for one, change the last rowid. When the insert failed this number belongs
        // to some earlier row, but then kept is false and it is not used.
        const sqlite3_int64 id = sqlite3_last_insert_rowid(database_.get());
        // Each step runs only when those before it succeeded, so problem keeps the reason of the
        // first failure.
        kept = kept && CountInstallation(report.toVersion, report, failed, after, problem) &&
               CountFailingReasons(report.toVersion, report, problem) &&
               AddCounts(report.toVersion, received, CountsOf(report), problem) &&
               MoveInstallation(report.identity.installation, VersionAfter(report), problem);
        Statement insert = Prepare(
            "INSERT INTO outcomes (report, package, outcome, reason) VALUES (?, ?, ?, ?)", problem);
        kept = kept && insert != nullptr;
        for (const auto& package : report.packages) {
            if (!kept) {
                break;
            }
            sqlite3_reset(insert.get());
            sqlite3_bind_int64(insert.get(), 1, id);
            Bind(insert.get(), 2, package.name);
            Bind(insert.get(), 3, package.outcome);
            Bind(insert.get(), 4, package.reason);
            kept = Step(insert.get(), problem);
        }
        return kept;
    }

    // The insert is itself the check: the primary key ignores a ticket already there, and no
    // changed row means that it was used. If a later part of the report fails, the savepoint takes
    // the ticket back too, and it can be sent again.
    bool TakeTicket(const std::string& ticket, std::int64_t received, std::string& problem) {
        Statement take =
            Prepare("INSERT OR IGNORE INTO tickets (ticket, received) VALUES (?, ?)", problem);
        if (take == nullptr) {
            return false;
        }
        Bind(take.get(), 1, ticket);
        sqlite3_bind_int64(take.get(), 2, received);
        if (!Step(take.get(), problem)) {
            return false;
        }
        if (sqlite3_changes(database_.get()) == 0) {
            problem = kTicketUsed;
            return false;
        }
        return true;
    }

    // Counts the installation once per release, and once as failing when
    // it reported a failure, however often it reports, in the network it
    // first reported from; a report without an installation's id counts as
    // one of its own, and needs no lookup.
    bool CountInstallation(const std::string& release, const ReceivedReport& report, bool failed,
                           std::optional<ReportCount>& after, std::string& problem) {
        // Leaves after empty when nothing changes, which tells the caller that the release's
        // counts are as they were.
        const std::string& installation = report.identity.installation;
        if (installation.empty()) {
            return CountInNetwork(release, report.network, 1, failed ? 1 : 0, after, problem);
        }
        Statement prior = Prepare(
            "SELECT failed, network FROM installations WHERE release = ? AND installation = ?",
            problem);
        if (prior == nullptr) {
            return false;
        }
        Bind(prior.get(), 1, release);
        Bind(prior.get(), 2, installation);
        const int stepped = sqlite3_step(prior.get());
        if (stepped != SQLITE_ROW && stepped != SQLITE_DONE) {
            problem = sqlite3_errmsg(database_.get());
            return false;
        }
        const bool known = stepped == SQLITE_ROW;
        const bool failedBefore = known && sqlite3_column_int(prior.get(), 0) != 0;
        const int newly = known ? 0 : 1;
        // A new installation that fails gives newly 1 and newlyFailing 1; a known one that fails
        // for the first time gives 0 and 1. One that failed before gives 0 and 0, whatever it
        // reports now, so a later success does not take a failure back.
        const int newlyFailing = failed && !failedBefore ? 1 : 0;
        if (newly == 0 && newlyFailing == 0) {
            return true;
        }
        // A later failure is counted in the network where the installation itself was counted.
        // With the network of the new report, one network could get more failing installations
        // than it has installations.
        const std::string network = known ? Text(prior.get(), 1) : report.network;
        // MAX keeps failed at 1 once it is set. The update leaves network alone, so the one of the
        // first report stays.
        Statement upsert = Prepare(
            "INSERT INTO installations (release, installation, failed, network) VALUES (?, ?, ?, ?)"
            " ON CONFLICT (release, installation) DO UPDATE"
            " SET failed = MAX(failed, excluded.failed)",
            problem);
        if (upsert == nullptr) {
            return false;
        }
        Bind(upsert.get(), 1, release);
        Bind(upsert.get(), 2, installation);
        sqlite3_bind_int(upsert.get(), 3, failed ? 1 : 0);
        Bind(upsert.get(), 4, network);
        return Step(upsert.get(), problem) &&
               CountInNetwork(release, network, newly, newlyFailing, after, problem);
    }

    // Counts the installation once per reason it reported a failed package
    // for; one without an id as an installation of its own.
    bool CountFailingReasons(const std::string& release, const ReceivedReport& report,
                             std::string& problem) {
        Statement take = Prepare(
            "INSERT OR IGNORE INTO failing_reasons (release, installation, reason) VALUES (?, ?, "
            "?)",
            problem);
        // Goes into totals only, not into the hours: an installation counts once per reason over
        // all time, so it belongs to no single hour. The prefix on the name keeps these counts
        // apart from the others of the release.
        Statement total = Prepare(
            "INSERT INTO totals (release, name, count) VALUES (?, ?, 1)"
            " ON CONFLICT (release, name) DO UPDATE SET count = count + 1",
            problem);
        if (take == nullptr || total == nullptr) {
            return false;
        }
        for (const std::string& reason : FailureReasons(report)) {
            if (!report.identity.installation.empty()) {
                sqlite3_reset(take.get());
                Bind(take.get(), 1, release);
                Bind(take.get(), 2, report.identity.installation);
                Bind(take.get(), 3, reason);
                if (!Step(take.get(), problem)) {
                    return false;
                }
                // This installation was already counted for the reason. Reporting it in three
                // reports therefore adds 1 to the total, while three reports without an id add 3.
                if (sqlite3_changes(database_.get()) == 0) {
                    continue;
                }
            }
            sqlite3_reset(total.get());
            Bind(total.get(), 1, release);
            Bind(total.get(), 2, kFailingInstallationsPrefix + reason);
            if (!Step(total.get(), problem)) {
                return false;
            }
        }
        return true;
    }

    // Adds installations, and failing ones, to the release's counts in
    // network and in all; after holds the release's counts then.
    bool CountInNetwork(const std::string& release, const std::string& network, int installations,
                        int failing, std::optional<ReportCount>& after, std::string& problem) {
        // The network's row is raised first, because what the release gains depends on the
        // network's new counts. RETURNING gives these in the same step, without a second query.
        Statement inNetwork = Prepare(
            "INSERT INTO network_counts (release, network, installations, failed)"
            " VALUES (?, ?, ?, ?) ON CONFLICT (release, network) DO UPDATE"
            " SET installations = installations + excluded.installations,"
            "     failed = failed + excluded.failed"
            " RETURNING installations, failed",
            problem);
        Statement count = Prepare(
            "INSERT INTO report_counts"
            " (release, reports, failed, networks, failing_networks, share_sum)"
            " VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (release) DO UPDATE"
            " SET reports = reports + excluded.reports, failed = failed + excluded.failed,"
            "     networks = networks + excluded.networks,"
            "     failing_networks = failing_networks + excluded.failing_networks,"
            "     share_sum = share_sum + excluded.share_sum"
            " RETURNING reports, failed, networks, failing_networks, share_sum",
            problem);
        if (inNetwork == nullptr || count == nullptr) {
            return false;
        }
        Bind(inNetwork.get(), 1, release);
        Bind(inNetwork.get(), 2, network);
        sqlite3_bind_int(inNetwork.get(), 3, installations);
        sqlite3_bind_int(inNetwork.get(), 4, failing);
        if (sqlite3_step(inNetwork.get()) != SQLITE_ROW) {
            problem = sqlite3_errmsg(database_.get());
            return false;
        }
        // Gets the counts after the change together with the change, from which those before
        // follow: 5 installations with 1 just added were 4. The columns have to be read before the
        // next step, which ends the row.
        const NetworkChange change =
            ChangeOfNetwork(sqlite3_column_int64(inNetwork.get(), 0),
                            sqlite3_column_int64(inNetwork.get(), 1), installations, failing);
        // One row is raised, so one row comes back; this second step has to bring the statement to
        // its end before its work counts as finished.
        if (sqlite3_step(inNetwork.get()) != SQLITE_DONE) {
            problem = sqlite3_errmsg(database_.get());
            return false;
        }
        Bind(count.get(), 1, release);
        sqlite3_bind_int(count.get(), 2, installations);
        sqlite3_bind_int(count.get(), 3, failing);
        sqlite3_bind_int(count.get(), 4, change.networks);
        sqlite3_bind_int(count.get(), 5, change.failingNetworks);
        sqlite3_bind_double(count.get(), 6, change.shareSum);
        if (sqlite3_step(count.get()) != SQLITE_ROW) {
            problem = sqlite3_errmsg(database_.get());
            return false;
        }
        // Read before the last Step, after which the row is gone.
        after = ReadReportCount(count.get());
        return Step(count.get(), problem);
    }

    // A row of reports, failed, networks, failing_networks, share_sum.
    static ReportCount ReadReportCount(sqlite3_stmt* row) {
        ReportCount count;
        // Columns are taken by position, so the SELECT in CountReports and the RETURNING in
        // CountInNetwork both have to keep this order.
        count.reports = sqlite3_column_int64(row, 0);
        count.failed = sqlite3_column_int64(row, 1);
        count.networks = sqlite3_column_int64(row, 2);
        count.failingNetworks = sqlite3_column_int64(row, 3);
        count.failingShareSum = sqlite3_column_double(row, 4);
        return count;
    }

    // Runs body (whose statements end with it) in one write transaction:
    // committed when it succeeds, rolled back when it fails.
    bool InTransaction(std::string& problem, const std::function<bool()>& body) {
        // IMMEDIATE takes the write lock at the start, so the wait for another writer happens
        // here, before any work. A transaction that began by reading could find at its first write
        // that another connection had written since, and fail without a wait.
        if (!Execute("BEGIN IMMEDIATE", problem)) {
            return false;
        }
        // The body's statements are locals of it, so they are reset by the time it returns. One
        // still running could keep the COMMIT from going through.
        if (body()) {
            return Execute("COMMIT", problem);
        }
        std::string ignored;
        Execute("ROLLBACK", ignored);
        return false;
    }
    // SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may pass temporaries, such
    // as a digest or a name put together on the spot. Indexes start at 1 here, while the columns
    // that Text reads start at 0.
    static void Bind(sqlite3_stmt* statement, int index, const std::string& text) {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    static std::string Text(sqlite3_stmt* statement, int column) {
        // SQLite gives a null pointer for NULL, from which a std::string must not be made; it
        // becomes an empty text.
        const auto* text = sqlite3_column_text(statement, column);
        return text != nullptr ? reinterpret_cast<const char*>(text) : "";
    }
    // Only SQLITE_DONE counts as success, so this suits statements that return no rows, or whose
    // rows have been read already.
    bool Step(sqlite3_stmt* statement, std::string& problem) {
        if (sqlite3_step(statement) == SQLITE_DONE) {
            return true;
        }
        problem = sqlite3_errmsg(database_.get());
        return false;
    }
    // Each text is one of the store's own, so it stands for its statement.
    // A report runs a dozen, and preparing them anew each time cost more
    // than running them.
    Statement Prepare(const char* sql, std::string& problem) {
        // The key is the address of the text, not its characters, so sql has to be a literal or
        // another constant that lives as long as the store. A text built at run time could share
        // its address with an earlier one and get that one's statement. Asking for the same text
        // while an earlier owner is still in use gives the same statement twice.
        auto& prepared = prepared_[sql];
        if (prepared == nullptr) {
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(database_.get(), sql, -1, &statement, nullptr) != SQLITE_OK) {
                problem = sqlite3_errmsg(database_.get());
            }
            // After a failure statement is null, so the entry stays empty and the next call tries
            // again.
            prepared.reset(statement);
        }
        return Statement(prepared.get());
    }
    bool Execute(const char* sql, std::string& problem) {
        if (sqlite3_exec(database_.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK) {
            return true;
        }
        problem = sqlite3_errmsg(database_.get());
        return false;
    }

    // SQLite's busy handler: wait up to kBusyMilliseconds, unless the
    // service is stopping.
    static int WaitWhileBusy(void* store, int tries) {
        // tries starts at 0, so after 500 waits of 10 milliseconds, about 5 seconds, 500 * 10
        // reaches the limit. Returning 0 makes the blocked statement fail with SQLITE_BUSY; 1
        // makes SQLite try again.
        if (static_cast<SqliteOutcomeStore*>(store)->interrupted_ ||
            tries * kBusyLookMilliseconds >= kBusyMilliseconds) {
            return 0;
        }
        sqlite3_sleep(kBusyLookMilliseconds);
        return 1;
    }

    // Members are destroyed in the reverse order of their declaration, so being first keeps the
    // connection open until batches_, whose callback writes through it, is gone as well.
    Database database_;
    // One connection, one statement at a time.
    std::mutex mutex_;
    // Before database_ is closed, these are finalized.
    std::unordered_map<const char*, SqliteStatement> prepared_;
    // Set by the thread that stops the service, read by the busy handler.
    std::atomic<bool> interrupted_{false};
    // One writer, as SQLite has.
    GroupCommit<PendingReport> batches_{
        1, kLargestBatch, [this](const std::vector<PendingReport*>& batch) { Commit(batch); }};
};

// Makes each of kKeyedTables, and moves one made before with a rowid over;
// false, with SQLite's message in error, when it cannot.
bool MakeKeyedTables(sqlite3* database, char** error) {
    // A table that is already there, with a rowid or without, is left untouched here. On a new
    // store this makes the final form at once, and MoveToKeyedTables then finds nothing to do.
    for (const auto& [table, definition] : kKeyedTables) {
        const std::string create =
            std::string("CREATE TABLE IF NOT EXISTS ") + table + " " + definition;
        if (sqlite3_exec(database, create.c_str(), nullptr, nullptr, error) != SQLITE_OK) {
            return false;
        }
    }
    return true;
}

// Needs AddLaterColumns to have run: SELECT * copies by position, so the old table must have as
// many columns as the new definition, in the same order.
bool MoveToKeyedTables(sqlite3* database, char** error) {
    for (const auto& [table, definition] : kKeyedTables) {
        bool rowid = false;
        const auto found = [](void* rowid, int, char**, char**) {
            *static_cast<bool*>(rowid) = true;
            // Any other value would make sqlite3_exec stop and report an error.
            return 0;
        };
        // sqlite_master holds the text that each table was created with, so a table is still to be
        // moved when its text lacks WITHOUT ROWID. Once moved it no longer matches, and later
        // openings skip it after this one query.
        const std::string look = std::string("SELECT 1 FROM sqlite_master WHERE name = '") + table +
                                 "' AND sql NOT LIKE '%WITHOUT ROWID%'";
        // Looked at again once the write lock is held: another instance may
        // have moved it meanwhile.
        if (sqlite3_exec(database, look.c_str(), found, &rowid, error) != SQLITE_OK) {
            return false;
        }
        if (!rowid) {
            continue;
        }
        // Cleared so that the second look, under the lock, decides alone; the callback only sets
        // it to true, and the first answer would otherwise remain.
        rowid = false;
        const std::string moved = std::string(table) + "_keyed";
        // For installations this fills installations_keyed, drops installations and gives its name
        // to the new table. Run outside a transaction, a stop between DROP and RENAME would leave
        // the store without the table.
        const std::string move = "CREATE TABLE " + moved + " " + definition + ";" + "INSERT INTO " +
                                 moved + " SELECT * FROM " + table + ";" + "DROP TABLE " + table +
                                 ";" + "ALTER TABLE " + moved + " RENAME TO " + table + ";";
        if (sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, error) != SQLITE_OK) {
            return false;
        }
        // If another instance has moved the table meanwhile, rowid stays false, the move is
        // skipped and an empty transaction is committed.
        if (sqlite3_exec(database, look.c_str(), found, &rowid, error) != SQLITE_OK ||
            (rowid && sqlite3_exec(database, move.c_str(), nullptr, nullptr, error) != SQLITE_OK) ||
            sqlite3_exec(database, "COMMIT", nullptr, nullptr, error) != SQLITE_OK) {
            // Passes no error pointer, so that the message of the step that failed is the one the
            // caller gets.
            sqlite3_exec(database, "ROLLBACK", nullptr, nullptr, nullptr);
            return false;
        }
    }
    return true;
}

// Adds each of kLaterColumns that its table lacks; false, with SQLite's
// message in error, when one cannot be.
bool AddLaterColumns(sqlite3* database, char** error) {
    // New entries have to come with a default that is not NULL when they are NOT NULL, since
    // SQLite refuses to add such a column otherwise. The default 0 of networks is also what
    // kNetworkFill knows uncounted rows by.
    for (const auto& [table, column, definition] : kLaterColumns) {
        bool present = false;
        const auto found = [](void* present, int, char**, char**) {
            *static_cast<bool*>(present) = true;
            return 0;
        };
        // Asked first because ADD COLUMN has no IF NOT EXISTS and fails on a column that is
        // already there. A row comes back only when the table has the column.
        const std::string look = std::string("SELECT 1 FROM pragma_table_info('") + table +
                                 "') WHERE name = '" + column + "'";
        if (sqlite3_exec(database, look.c_str(), found, &present, error) != SQLITE_OK) {
            return false;
        }
        const std::string add =
            std::string("ALTER TABLE ") + table + " ADD COLUMN " + column + " " + definition;
        if (!present && sqlite3_exec(database, add.c_str(), nullptr, nullptr, error) != SQLITE_OK) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::unique_ptr<OutcomeStore> OpenSqliteStore(const std::string& path, std::string& problem) {
    sqlite3* opened = nullptr;
    const int result = sqlite3_open_v2(
        path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        nullptr);
    // Owned before the result is looked at, because SQLite usually gives a handle even when
    // opening fails, and that one has to be closed too. Its message is read while the owner still
    // holds it.
    Database database(opened);
    if (result != SQLITE_OK) {
        problem = path + ": " + (opened != nullptr ? sqlite3_errmsg(opened) : "cannot be opened");
        return nullptr;
    }
    // For the setup below, where no store exists yet whose handler could wait. Interrupt cannot
    // cut this wait short.
    sqlite3_busy_timeout(database.get(), kBusyMilliseconds);
    char* error = nullptr;
    bool fillsWanted = false;
    // sqlite3_exec gives each column as text, so the answer of kFillsWanted arrives as the
    // character 1 or 0.
    const auto wanted = [](void* wanted, int, char** values, char**) {
        *static_cast<bool*>(wanted) = values[0] != nullptr && values[0][0] == '1';
        return 0;
    };
    // The order matters. Columns can only be added to tables that exist, and the move copies
    // installations with its network column. kFills leaves networks at 0, and kNetworkFill picks
    // up just those rows: a release with 8 reports and 2 failed gets 1 network, 1 failing network
    // and a share_sum of 0.25. On a store that is up to date it changes nothing.
    if (sqlite3_exec(database.get(), kSchema, nullptr, nullptr, &error) != SQLITE_OK ||
        !MakeKeyedTables(database.get(), &error) || !AddLaterColumns(database.get(), &error) ||
        !MoveToKeyedTables(database.get(), &error) ||
        sqlite3_exec(database.get(), kFillsWanted, wanted, &fillsWanted, &error) != SQLITE_OK ||
        (fillsWanted &&
         sqlite3_exec(database.get(), kFills, nullptr, nullptr, &error) != SQLITE_OK) ||
        sqlite3_exec(database.get(), kNetworkFill, nullptr, nullptr, &error) != SQLITE_OK) {
        // SQLite allocated the message, so it is copied into problem before it is freed. A null
        // pointer means a failure that left no message.
        problem = path + ": " + (error != nullptr ? error : "the schema cannot be made");
        sqlite3_free(error);
        return nullptr;
    }
    return std::make_unique<SqliteOutcomeStore>(std::move(database));
}

}  // namespace update_service
