#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "server/store/GroupCommit.h"
#include "server/store/OutcomeNamesSql.h"
#include "server/store/OutcomeStore.h"
#include "server/store/PendingReport.h"
#include "server/store/PostgresConnection.h"
#include "wire/PackageReport.h"

namespace update_service {

namespace {

// Instances that start at once make the tables one after the other: two
// CREATE TABLE IF NOT EXISTS at the same moment can both try to make one.
constexpr char kSchema[] =
    "SET client_min_messages = warning;"
    "BEGIN;"
    "SELECT pg_advisory_xact_lock(4242001);"
    "CREATE TABLE IF NOT EXISTS reports ("
    "  id BIGSERIAL PRIMARY KEY,"
    "  received BIGINT NOT NULL,"
    "  from_version TEXT NOT NULL,"
    "  to_version TEXT NOT NULL,"
    "  failed BOOLEAN NOT NULL);"
    // Reports are read only in whole, to fill the counts of a store made
    // before them: an index by release would cost each report a write.
    "DROP INDEX IF EXISTS reports_by_release;"
    "CREATE TABLE IF NOT EXISTS outcomes ("
    "  report BIGINT NOT NULL REFERENCES reports (id),"
    "  package TEXT NOT NULL,"
    "  outcome TEXT NOT NULL,"
    "  reason TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS halts ("
    "  release TEXT PRIMARY KEY,"
    "  at BIGINT NOT NULL,"
    "  why TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS offers ("
    "  release TEXT PRIMARY KEY,"
    "  count BIGINT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS overrides ("
    "  release TEXT PRIMARY KEY,"
    "  halt TEXT NOT NULL,"
    "  percent DOUBLE PRECISION,"
    "  at BIGINT NOT NULL,"
    "  by_whom TEXT NOT NULL);"
    // Kept with each report, so that judging a release after a report does
    // not count all of them again; filled once from the reports of a store
    // made before it.
    "CREATE TABLE IF NOT EXISTS report_counts ("
    "  release TEXT PRIMARY KEY,"
    "  reports BIGINT NOT NULL,"
    "  failed BIGINT NOT NULL);"
    "ALTER TABLE report_counts"
    "  ADD COLUMN IF NOT EXISTS networks BIGINT NOT NULL DEFAULT 0,"
    "  ADD COLUMN IF NOT EXISTS failing_networks BIGINT NOT NULL DEFAULT 0,"
    "  ADD COLUMN IF NOT EXISTS share_sum DOUBLE PRECISION NOT NULL DEFAULT 0;"
    // The same per network that installations reported from.
    "CREATE TABLE IF NOT EXISTS network_counts ("
    "  release TEXT NOT NULL,"
    "  network TEXT NOT NULL,"
    "  installations BIGINT NOT NULL,"
    "  failed BIGINT NOT NULL,"
    "  PRIMARY KEY (release, network));"
    "INSERT INTO report_counts (release, reports, failed)"
    "  SELECT to_version, COUNT(*), COUNT(*) FILTER (WHERE failed) FROM reports"
    "  WHERE NOT EXISTS (SELECT 1 FROM report_counts) GROUP BY to_version;"
    // The tickets taken, each once; and each installation per release, so
    // that one that reports again is counted once.
    "CREATE TABLE IF NOT EXISTS tickets ("
    "  ticket TEXT PRIMARY KEY,"
    "  received BIGINT NOT NULL);"
    // Each installation once per reason that it reported a failed package
    // for.
    "CREATE TABLE IF NOT EXISTS failing_reasons ("
    "  release TEXT NOT NULL,"
    "  installation TEXT NOT NULL,"
    "  reason TEXT NOT NULL,"
    "  PRIMARY KEY (release, installation, reason));"
    "CREATE TABLE IF NOT EXISTS installations ("
    "  release TEXT NOT NULL,"
    "  installation TEXT NOT NULL,"
    "  failed BOOLEAN NOT NULL,"
    "  PRIMARY KEY (release, installation));"
    "ALTER TABLE installations ADD COLUMN IF NOT EXISTS network TEXT NOT NULL DEFAULT '';"
    // The counts that the status and the console read, kept with each
    // report and offer: all time, and per hour; filled once from the
    // reports of a store made before them.
    "CREATE TABLE IF NOT EXISTS totals ("
    "  release TEXT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  count BIGINT NOT NULL,"
    "  PRIMARY KEY (release, name));"
    "CREATE TABLE IF NOT EXISTS hourly_counts ("
    "  release TEXT NOT NULL,"
    "  hour BIGINT NOT NULL,"
    "  name TEXT NOT NULL,"
    "  count BIGINT NOT NULL,"
    "  PRIMARY KEY (hour, release, name));"
    "INSERT INTO totals (release, name, count)"
    "  SELECT release, name, COUNT(*) FROM (" OUTCOME_NAMES
    ") AS reported"
    "  WHERE NOT EXISTS (SELECT 1 FROM totals) GROUP BY release, name;"
    "INSERT INTO hourly_counts (release, hour, name, count)"
    "  SELECT release, received / 3600 * 3600, name, COUNT(*) FROM (" OUTCOME_NAMES
    ") AS reported"
    "  WHERE NOT EXISTS (SELECT 1 FROM hourly_counts) GROUP BY release, received / 3600, name;"
    // Each installation's version now, and how many are on each.
    "CREATE TABLE IF NOT EXISTS installed_versions ("
    "  installation TEXT PRIMARY KEY,"
    "  version TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS fleet_counts ("
    "  version TEXT PRIMARY KEY,"
    "  count BIGINT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS console_sessions ("
    "  digest TEXT PRIMARY KEY,"
    "  user_name TEXT NOT NULL,"
    "  expires BIGINT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS failed_tokens (key TEXT NOT NULL, at BIGINT NOT NULL);"
    // What pruning looks rows up by: outcomes by report, tickets by time
    // (a block range index, which a row added costs next to nothing).
    "CREATE INDEX IF NOT EXISTS outcomes_by_report ON outcomes (report);"
    "CREATE INDEX IF NOT EXISTS tickets_by_time ON tickets USING brin (received);"
    "CREATE INDEX IF NOT EXISTS failed_tokens_by_key ON failed_tokens (key, at);"
    "CREATE INDEX IF NOT EXISTS failed_tokens_by_time ON failed_tokens (at);"
    // Installations counted before networks were all from one network, the
    // unknown one; only their releases have no network.
    "INSERT INTO network_counts (release, network, installations, failed)"
    "  SELECT release, '', reports, failed FROM report_counts WHERE networks = 0 AND reports > 0"
    "  ON CONFLICT DO NOTHING;"
    "UPDATE report_counts SET networks = 1, failing_networks = (failed > 0)::int,"
    "  share_sum = failed::float8 / reports WHERE networks = 0 AND reports > 0;"
    "COMMIT;";

// The reports of a batch, but for the counts that every report changes:
// the first statement of the batch's transaction. Each report (the arrays
// $1 to $8, in order) is taken only with a ticket not used before (when it
// has one), with its packages ($9 to $12, by the report's place in the
// batch). Its installation counts once per release, as failing once it
// reported a failure, in the network it first reported from, and once per
// reason of its failed packages ($13, $14); without one, the report counts
// as an installation of its own. The installation moves to the version it
// is on now. No installation and no ticket is named twice in one statement:
// the service puts a second report of one in the next statement.
//
// Whether the installation is new, or fails for the first time, is what its
// row's insert or update returns, never a read: a read sees the tables as
// the statement began, so two instances that take its first reports at once
// would both find it new. The insert waits for the other's row instead, and
// the update's condition is checked against the row as committed. A row
// inserted has xmax 0; one updated (to failing) has not.
//
// A row for each report taken, by its place: what it adds to its release's
// installations (1 or 0, and 1 or 0 failing) and in which network, or nulls
// when nothing; the reasons its installation fails for anew; and whether the
// installation moved, and from which version.
constexpr char kKeepBatch[] =
    "WITH r AS (SELECT * FROM unnest($1::bigint[], $2::text[], $3::text[], $4::boolean[],"
    "                                $5::text[], $6::text[], $7::text[], $8::text[])"
    "           WITH ORDINALITY AS r (received, from_version, to_version, failed, ticket,"
    "                                 installation, version_after, network, i)),"
    " ticket AS (INSERT INTO tickets (ticket, received)"
    "            SELECT ticket, received FROM r WHERE ticket <> ''"
    "            ON CONFLICT DO NOTHING RETURNING ticket),"
    " taken AS (SELECT r.*, nextval('reports_id_seq') AS id FROM r"
    "           WHERE r.ticket = '' OR r.ticket IN (SELECT ticket FROM ticket)),"
    " report AS (INSERT INTO reports (id, received, from_version, to_version, failed)"
    "            SELECT id, received, from_version, to_version, failed FROM taken),"
    " packages AS (INSERT INTO outcomes (report, package, outcome, reason)"
    "              SELECT t.id, p.package, p.outcome, p.reason FROM taken t"
    "              JOIN unnest($9::bigint[], $10::text[], $11::text[], $12::text[])"
    "                   AS p (i, package, outcome, reason) ON p.i = t.i),"
    " changed AS (INSERT INTO installations (release, installation, failed, network)"
    "             SELECT to_version, installation, failed, network FROM taken"
    "             WHERE installation <> '' ORDER BY to_version, installation"
    "             ON CONFLICT (release, installation) DO UPDATE SET failed = true"
    "             WHERE excluded.failed AND NOT installations.failed"
    "             RETURNING release, installation, xmax = 0 AS new, failed, network),"
    " added AS (SELECT i, to_version AS release, network, 1 AS installations,"
    "                  failed::int AS failed FROM taken WHERE installation = ''"
    "           UNION ALL SELECT t.i, c.release, c.network, c.new::int, c.failed::int"
    "           FROM changed c JOIN taken t"
    "           ON t.to_version = c.release AND t.installation = c.installation),"
    " reasons AS (SELECT t.to_version AS release, t.installation, x.reason FROM taken t"
    "             JOIN unnest($13::bigint[], $14::text[]) AS x (i, reason) ON x.i = t.i),"
    " new_reasons AS (INSERT INTO failing_reasons (release, installation, reason)"
    "                 SELECT * FROM reasons WHERE installation <> ''"
    "                 ORDER BY release, installation, reason"
    "                 ON CONFLICT DO NOTHING RETURNING release, installation, reason),"
    " moving AS (SELECT t.installation, t.version_after, v.version AS was FROM taken t"
    "            LEFT JOIN installed_versions v ON v.installation = t.installation"
    "            WHERE t.installation <> '' AND v.version IS DISTINCT FROM t.version_after),"
    " placed AS (INSERT INTO installed_versions (installation, version)"
    "            SELECT installation, version_after FROM moving ORDER BY installation"
    "            ON CONFLICT (installation) DO UPDATE SET version = excluded.version)"
    " SELECT t.i, a.installations, a.failed, a.network,"
    "        (SELECT array_agg(n.reason) FROM new_reasons n"
    "         WHERE n.release = t.to_version AND n.installation = t.installation),"
    "        m.installation IS NOT NULL, m.was"
    " FROM taken t LEFT JOIN added a ON a.i = t.i"
    " LEFT JOIN moving m ON m.installation = t.installation ORDER BY t.i";

// The counts of a batch's reports, summed by the service, each row changed
// once per batch and at its end, just before the commit: the rows that
// every report changes are locked for no longer than the commit, and no
// two instances queue on them per report. The network's counts before the
// batch are its row after the upsert, less what the batch added: the row
// stays locked from its update to the commit. Every array comes in the
// order of its table's key, so that two batches lock shared rows in one
// order and cannot deadlock. The result: the counts of each release, as
// the batch left them.
constexpr char kCountBatch[] =
    "WITH added AS (SELECT * FROM unnest($1::text[], $2::text[], $3::bigint[], $4::bigint[])"
    "               AS a (release, network, installations, failed)),"
    " in_network AS (INSERT INTO network_counts (release, network, installations, failed)"
    "                SELECT release, network, installations, failed FROM added"
    "                ON CONFLICT (release, network) DO UPDATE"
    "                SET installations = network_counts.installations + excluded.installations,"
    "                    failed = network_counts.failed + excluded.failed"
    "                RETURNING release, network, installations, failed),"
    " changes AS (SELECT n.release, SUM(a.installations) AS reports, SUM(a.failed) AS failed,"
    "                    SUM((n.installations = a.installations)::int) AS networks,"
    "                    SUM((n.failed > 0 AND n.failed = a.failed)::int) AS failing_networks,"
    "                    SUM(n.failed::float8 / n.installations"
    "                        - CASE WHEN n.installations = a.installations THEN 0"
    "                          ELSE (n.failed - a.failed)::float8"
    "                               / (n.installations - a.installations) END) AS share_sum"
    "             FROM in_network n JOIN added a USING (release, network) GROUP BY n.release),"
    " counted AS (INSERT INTO report_counts"
    "             (release, reports, failed, networks, failing_networks, share_sum)"
    "             SELECT * FROM changes ORDER BY release"
    "             ON CONFLICT (release) DO UPDATE"
    "             SET reports = report_counts.reports + excluded.reports,"
    "                 failed = report_counts.failed + excluded.failed,"
    "                 networks = report_counts.networks + excluded.networks,"
    "                 failing_networks = report_counts.failing_networks"
    "                                    + excluded.failing_networks,"
    "                 share_sum = report_counts.share_sum + excluded.share_sum"
    "             RETURNING report_counts.*),"
    " totalled AS (INSERT INTO totals (release, name, count)"
    "              SELECT * FROM unnest($5::text[], $6::text[], $7::bigint[])"
    "              ON CONFLICT (release, name) DO UPDATE"
    "              SET count = totals.count + excluded.count),"
    " hourly AS (INSERT INTO hourly_counts (hour, release, name, count)"
    "            SELECT * FROM unnest($8::bigint[], $9::text[], $10::text[], $11::bigint[])"
    "            ON CONFLICT (hour, release, name) DO UPDATE"
    "            SET count = hourly_counts.count + excluded.count),"
    " fleet AS (INSERT INTO fleet_counts (version, count)"
    "           SELECT * FROM unnest($12::text[], $13::bigint[])"
    "           ON CONFLICT (version) DO UPDATE SET count = fleet_counts.count + excluded.count)"
    " SELECT release, reports, failed, networks, failing_networks, share_sum FROM counted";

// Pruning's steps, each with $1 its bound and $2 its size, each giving the
// rows it removed: the oldest reports (a report's packages go with it, in
// its statement), report tickets, and whole hours of counts up to the hour
// that the step's size reaches.
constexpr char kPruneReports[] =
    "WITH gone AS (DELETE FROM reports"
    "              WHERE id IN (SELECT id FROM reports ORDER BY id LIMIT $2::bigint)"
    "              AND received < $1::bigint RETURNING id),"
    " packages AS (DELETE FROM outcomes WHERE report IN (SELECT id FROM gone))"
    " SELECT COUNT(*) FROM gone";
constexpr char kPruneTickets[] =
    "WITH gone AS (DELETE FROM tickets WHERE ctid IN"
    "              (SELECT ctid FROM tickets WHERE received < $1::bigint LIMIT $2::bigint)"
    "              RETURNING 1)"
    " SELECT COUNT(*) FROM gone";
constexpr char kPruneHours[] =
    "WITH gone AS (DELETE FROM hourly_counts WHERE hour < $1::bigint AND hour <= COALESCE("
    "              (SELECT hour FROM hourly_counts WHERE hour < $1::bigint ORDER BY hour"
    "               OFFSET $2::bigint - 1 LIMIT 1), $1::bigint) RETURNING 1)"
    " SELECT COUNT(*) FROM gone";

// A text array as PostgreSQL reads it: each element quoted, its quotes and
// backslashes escaped.
std::string TextArray(const std::vector<std::string>& elements) {
    std::string array = "{";
    for (const auto& element : elements) {
        if (array.size() > 1) {
            array += ',';
        }
        array += '"';
        for (const char c : element) {
            if (c == '"' || c == '\\') {
                array += '\\';
            }
            array += c;
        }
        array += '"';
    }
    return array + "}";
}

// A text array's elements, as PostgreSQL writes them; none for a null.
std::vector<std::string> ArrayElements(const PGresult* rows, int row, int column) {
    std::vector<std::string> elements;
    if (PQgetisnull(rows, row, column)) {
        return elements;
    }
    const std::string text = PQgetvalue(rows, row, column);
    std::string element;
    bool quoted = false, any = false;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 2 < text.size()) {
            element += text[++i];
        } else if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (c == ',' && !quoted) {
            elements.push_back(element);
            element.clear();
            any = false;
        } else {
            element += c;
            any = true;
        }
    }
    if (any || !elements.empty()) {
        elements.push_back(element);
    }
    return elements;
}

std::int64_t Integer(const PGresult* rows, int row, int column) {
    return std::stoll(PQgetvalue(rows, row, column));
}

// Reports kept together, at most.
constexpr std::size_t kLargestBatch = 128;

// What a batch's reports add up to, in the arrays kCountBatch reads.
class BatchCounts {
public:
    // Adds the counts of a report kept, given its row of kKeepBatch; true
    // when it changed its release's installations.
    bool Add(const PendingReport& pending, const PGresult* kept, int row) {
        const ReceivedReport& report = *pending.report;
        const std::string& release = report.toVersion;
        const bool added = !PQgetisnull(kept, row, 1);
        if (added) {
            auto& network = networks_[{release, PQgetvalue(kept, row, 3)}];
            network.first += Integer(kept, row, 1);
            network.second += Integer(kept, row, 2);
        }
        for (const auto& [name, count] : CountsOf(report)) {
            totals_[{release, name}] += count;
            hourly_[{HourOf(pending.received), release, name}] += count;
        }
        // Without an installation's id, a report is an installation of its own.
        const auto failing = report.identity.installation.empty() ? FailureReasons(report)
                                                                  : ArrayElements(kept, row, 4);
        for (const std::string& reason : failing) {
            totals_[{release, kFailingInstallationsPrefix + reason}] += 1;
        }
        if (PQgetvalue(kept, row, 5)[0] == 't') {
            fleet_[VersionAfter(report)] += 1;
            if (!PQgetisnull(kept, row, 6)) {
                fleet_[PQgetvalue(kept, row, 6)] -= 1;
            }
        }
        return added;
    }

    PostgresCall Call() const {
        std::vector<std::string> columns[13];
        for (const auto& [key, added] : networks_) {
            columns[0].push_back(key.first);
            columns[1].push_back(key.second);
            columns[2].push_back(std::to_string(added.first));
            columns[3].push_back(std::to_string(added.second));
        }
        for (const auto& [key, count] : totals_) {
            columns[4].push_back(key.first);
            columns[5].push_back(key.second);
            columns[6].push_back(std::to_string(count));
        }
        for (const auto& [key, count] : hourly_) {
            columns[7].push_back(std::to_string(std::get<0>(key)));
            columns[8].push_back(std::get<1>(key));
            columns[9].push_back(std::get<2>(key));
            columns[10].push_back(std::to_string(count));
        }
        for (const auto& [version, change] : fleet_) {
            if (change != 0) {
                columns[11].push_back(version);
                columns[12].push_back(std::to_string(change));
            }
        }
        PostgresCall call{kCountBatch, {}};
        for (const auto& column : columns) {
            call.parameters.push_back(TextArray(column));
        }
        return call;
    }

private:
    // Release and network -> installations and failing ones added.
    std::map<std::pair<std::string, std::string>, std::pair<std::int64_t, std::int64_t>> networks_;
    std::map<std::pair<std::string, std::string>, std::int64_t> totals_;
    // In hourly_counts's key order: hour, release, name.
    std::map<std::tuple<std::int64_t, std::string, std::string>, std::int64_t> hourly_;
    std::map<std::string, std::int64_t> fleet_;
};

// The arrays of kKeepBatch for some reports.
class BatchStatement {
public:
    void Add(const PendingReport& pending) {
        const ReceivedReport& report = *pending.report;
        const std::string place = std::to_string(++count_);
        bool failed = false;
        for (const auto& package : report.packages) {
            failed = failed || CountsAsFailure(package.outcome);
            Append({place, package.name, package.outcome, package.reason}, 8);
        }
        Append({std::to_string(pending.received), report.fromVersion, report.toVersion,
                failed ? "true" : "false", report.identity.ticket, report.identity.installation,
                VersionAfter(report), report.network},
               0);
        for (const std::string& reason : FailureReasons(report)) {
            Append({place, reason}, 12);
        }
    }

    PostgresCall Call() const {
        PostgresCall call{kKeepBatch, {}};
        for (const auto& column : columns_) {
            call.parameters.push_back(TextArray(column));
        }
        return call;
    }

private:
    void Append(std::initializer_list<std::string> values, std::size_t first) {
        for (const std::string& value : values) {
            columns_[first++].push_back(value);
        }
    }

    std::size_t count_ = 0;
    std::vector<std::string> columns_[14];
};

// The store's connections, each lent to one thread at a time.
class ConnectionPool {
public:
    explicit ConnectionPool(std::vector<std::unique_ptr<PostgresConnection>> connections)
        : idle_(std::move(connections)) {}

    class Lease {
    public:
        Lease(ConnectionPool& pool, std::unique_ptr<PostgresConnection> connection)
            : pool_(pool), connection_(std::move(connection)) {}
        ~Lease() { pool_.Give(std::move(connection_)); }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        PostgresConnection* operator->() const { return connection_.get(); }

    private:
        ConnectionPool& pool_;
        std::unique_ptr<PostgresConnection> connection_;
    };

    // A connection, once one is idle.
    Lease Take() {
        std::unique_lock<std::mutex> lock(mutex_);
        returned_.wait(lock, [this] { return !idle_.empty(); });
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return Lease(*this, std::move(connection));
    }

private:
    void Give(std::unique_ptr<PostgresConnection> connection) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            idle_.push_back(std::move(connection));
        }
        returned_.notify_one();
    }

    std::mutex mutex_;
    std::condition_variable returned_;
    std::vector<std::unique_ptr<PostgresConnection>> idle_;
};

class PostgresOutcomeStore : public OutcomeStore {
public:
    // The reports go in one batch at a time, on one connection: while it
    // commits, the next batch gathers what arrives, and two batches of one
    // instance never wait for each other's rows. The other connections
    // serve the rest (the status, the console, the store's watcher), so that
    // none of them waits behind a batch.
    PostgresOutcomeStore(std::vector<std::unique_ptr<PostgresConnection>> connections,
                         std::unique_ptr<std::atomic<bool>> stopping)
        : stopping_(std::move(stopping)),
          pool_(std::move(connections)),
          batches_(1, kLargestBatch,
                   [this](const std::vector<PendingReport*>& batch) { Commit(batch); }) {}

    void Interrupt() override { *stopping_ = true; }

    BatchSizes Batches() const override { return batches_.Sizes(); }

    bool Add(const ReceivedReport& report, std::int64_t received, std::string& problem,
             std::optional<ReportCount>& after) override {
        return AddInBatch(batches_, report, received, problem, after);
    }

    Tally Count(std::string& problem) override {
        Tally tally;
        const auto rows = Run({"SELECT release, name, count FROM totals", {}}, problem);
        for (int row = 0; rows && row < PQntuples(rows.get()); ++row) {
            tally[PQgetvalue(rows.get(), row, 0)][PQgetvalue(rows.get(), row, 1)] =
                Integer(rows.get(), row, 2);
        }
        return tally;
    }

    HourlyTally CountByHour(std::int64_t since, std::string& problem) override {
        HourlyTally tally;
        const auto rows =
            Run({"SELECT release, hour, name, count FROM hourly_counts WHERE hour >= $1::bigint",
                 {std::to_string(HourOf(since))}},
                problem);
        for (int row = 0; rows && row < PQntuples(rows.get()); ++row) {
            tally[PQgetvalue(rows.get(), row, 0)][Integer(rows.get(), row, 1)]
                 [PQgetvalue(rows.get(), row, 2)] = Integer(rows.get(), row, 3);
        }
        return tally;
    }

    std::map<std::string, std::int64_t> Fleet(std::string& problem) override {
        std::map<std::string, std::int64_t> fleet;
        const auto rows =
            Run({"SELECT version, count FROM fleet_counts WHERE count > 0", {}}, problem);
        for (int row = 0; rows && row < PQntuples(rows.get()); ++row) {
            fleet[PQgetvalue(rows.get(), row, 0)] = Integer(rows.get(), row, 1);
        }
        return fleet;
    }

    ReportCount CountReports(const std::string& release, std::string& problem) override {
        const auto rows =
            Run({"SELECT reports, failed, networks, failing_networks, share_sum FROM report_counts"
                 " WHERE release = $1",
                 {release}},
                problem);
        return rows && PQntuples(rows.get()) == 1 ? ReadReportCount(rows.get(), 0, 0)
                                                  : ReportCount{};
    }

    bool Halt(const std::string& release, std::int64_t at, const std::string& why,
              std::string& problem) override {
        return Run({"INSERT INTO halts (release, at, why) VALUES ($1, $2::bigint, $3)"
                    " ON CONFLICT (release) DO NOTHING",
                    {release, std::to_string(at), why}},
                   problem) != nullptr;
    }

    std::map<std::string, SelfHalt> Halts(std::string& problem) override {
        std::map<std::string, SelfHalt> halts;
        const auto rows = Run({"SELECT release, why, at FROM halts", {}}, problem);
        for (int row = 0; rows && row < PQntuples(rows.get()); ++row) {
            halts[PQgetvalue(rows.get(), row, 0)] = {PQgetvalue(rows.get(), row, 1),
                                                     Integer(rows.get(), row, 2)};
        }
        return halts;
    }

    bool SetOverride(const std::string& release, const RolloutOverride& value,
                     std::string& problem) override {
        char percent[32] = "";
        if (value.percent) {
            std::snprintf(percent, sizeof(percent), "%.17g", *value.percent);
        }
        return Run({"INSERT INTO overrides (release, halt, percent, at, by_whom)"
                    " VALUES ($1, $2, NULLIF($3, '')::double precision, $4::bigint, $5)"
                    " ON CONFLICT (release) DO UPDATE SET halt = excluded.halt,"
                    " percent = excluded.percent, at = excluded.at, by_whom = excluded.by_whom",
                    {release, HaltName(value.halt), percent, std::to_string(value.at), value.by}},
                   problem) != nullptr;
    }

    std::map<std::string, RolloutOverride> Overrides(std::string& problem) override {
        std::map<std::string, RolloutOverride> overrides;
        const auto rows =
            Run({"SELECT release, halt, percent, at, by_whom FROM overrides", {}}, problem);
        for (int row = 0; rows && row < PQntuples(rows.get()); ++row) {
            RolloutOverride& value = overrides[PQgetvalue(rows.get(), row, 0)];
            value.halt = HaltNamed(PQgetvalue(rows.get(), row, 1));
            if (!PQgetisnull(rows.get(), row, 2)) {
                value.percent = std::strtod(PQgetvalue(rows.get(), row, 2), nullptr);
            }
            value.at = Integer(rows.get(), row, 3);
            value.by = PQgetvalue(rows.get(), row, 4);
        }
        return overrides;
    }

    bool AddOffers(const std::map<std::string, std::int64_t>& offers, std::int64_t at,
                   std::string& problem) override {
        std::vector<std::string> releases, counts;
        for (const auto& [release, count] : offers) {
            releases.push_back(release);
            counts.push_back(std::to_string(count));
        }
        return Run({"WITH offered AS (SELECT * FROM unnest($1::text[], $2::bigint[])"
                    "                 AS o (release, count)),"
                    " hourly AS (INSERT INTO hourly_counts (release, hour, name, count)"
                    "            SELECT release, $3::bigint, $4, count FROM offered"
                    "            ON CONFLICT (hour, release, name) DO UPDATE"
                    "            SET count = hourly_counts.count + excluded.count)"
                    " INSERT INTO offers (release, count) SELECT release, count FROM offered"
                    " ON CONFLICT (release) DO UPDATE SET count = offers.count + excluded.count",
                    {TextArray(releases), TextArray(counts), std::to_string(HourOf(at)),
                     kOffersCount}},
                   problem) != nullptr;
    }

    bool AddSession(const std::string& key, const std::string& user, std::int64_t now,
                    std::int64_t expires, std::string& problem) override {
        return Run({"WITH pruned AS (DELETE FROM console_sessions WHERE expires <= $4::bigint)"
                    " INSERT INTO console_sessions (digest, user_name, expires)"
                    " VALUES ($1, $2, $3::bigint) ON CONFLICT (digest) DO UPDATE"
                    " SET user_name = excluded.user_name, expires = excluded.expires",
                    {SessionDigest(key), user, std::to_string(expires), std::to_string(now)}},
                   problem) != nullptr;
    }

    std::optional<std::string> FindSession(const std::string& key, std::int64_t now,
                                           std::string& problem) override {
        const auto rows = Run(
            {"SELECT user_name FROM console_sessions WHERE digest = $1 AND expires > $2::bigint",
             {SessionDigest(key), std::to_string(now)}},
            problem);
        if (rows && PQntuples(rows.get()) == 1) {
            return std::string(PQgetvalue(rows.get(), 0, 0));
        }
        return std::nullopt;
    }

    bool EndSession(const std::string& key, std::string& problem) override {
        return Run({"DELETE FROM console_sessions WHERE digest = $1", {SessionDigest(key)}},
                   problem) != nullptr;
    }

    bool AddFailedToken(const std::string& key, std::int64_t at, std::int64_t since,
                        std::string& problem) override {
        return Run({"WITH pruned AS (DELETE FROM failed_tokens WHERE at <= $3::bigint)"
                    " INSERT INTO failed_tokens (key, at) VALUES ($1, $2::bigint)",
                    {key, std::to_string(at), std::to_string(since)}},
                   problem) != nullptr;
    }

    std::vector<std::int64_t> FailedTokensSince(const std::string& key, std::int64_t since,
                                                std::string& problem) override {
        std::vector<std::int64_t> times;
        const auto rows =
            Run({"SELECT at FROM failed_tokens WHERE key = $1 AND at > $2::bigint ORDER BY at",
                 {key, std::to_string(since)}},
                problem);
        for (int row = 0; rows && row < PQntuples(rows.get()); ++row) {
            times.push_back(Integer(rows.get(), row, 0));
        }
        return times;
    }

    std::map<std::string, std::int64_t> Offers(std::string& problem) override {
        std::map<std::string, std::int64_t> offers;
        const auto rows = Run({"SELECT release, count FROM offers", {}}, problem);
        for (int row = 0; rows && row < PQntuples(rows.get()); ++row) {
            offers[PQgetvalue(rows.get(), row, 0)] = Integer(rows.get(), row, 1);
        }
        return offers;
    }

    bool Prune(std::int64_t reportsBefore, std::int64_t hoursBefore, std::size_t& removed,
               std::string& problem) override {
        const std::string step = std::to_string(kPruneStep);
        const PostgresCall steps[] = {{kPruneReports, {std::to_string(reportsBefore), step}},
                                      {kPruneTickets, {std::to_string(reportsBefore), step}},
                                      {kPruneHours, {std::to_string(hoursBefore), step}}};
        removed = 0;
        for (const PostgresCall& call : steps) {
            const auto rows = Run(call, problem);
            if (rows == nullptr) {
                return false;
            }
            removed = static_cast<std::size_t>(Integer(rows.get(), 0, 0));
            if (removed > 0) {
                break;
            }
        }
        return true;
    }

private:
    PostgresResult Run(const PostgresCall& call, std::string& problem) {
        return pool_.Take()->Run(call, problem);
    }

    // How a batch's transaction ended.
    enum class BatchEnd {
        Committed,
        RolledBack,
        // The commit went out and no answer came: it may have been kept.
        Unknown,
    };

    // The batch in one transaction. When it is rolled back while the
    // database still answers (a deadlock with another instance's batch, a
    // report the database refuses), each report is tried again alone, so
    // that one report cannot cost the others theirs; never when the commit
    // went unanswered, which would count them twice.
    void Commit(const std::vector<PendingReport*>& batch) {
        if (CommitTogether(batch) == BatchEnd::RolledBack && batch.size() > 1) {
            for (PendingReport* pending : batch) {
                if (!pending->kept && pending->problem != kTicketUsed && !*stopping_) {
                    CommitTogether({pending});
                }
            }
        }
    }

    // The batch's statements: an installation that reports twice in a batch
    // (or a ticket used twice) is in one statement at most, so it goes to
    // the next one, which sees what the one before it did.
    static std::vector<std::vector<PendingReport*>> Statements(
        const std::vector<PendingReport*>& batch) {
        std::vector<std::vector<PendingReport*>> statements;
        std::map<std::string, std::size_t> lastOf;
        std::set<std::string> tickets;
        for (PendingReport* pending : batch) {
            const ReportIdentity& identity = pending->report->identity;
            if (!identity.ticket.empty() && !tickets.insert(identity.ticket).second) {
                pending->problem = kTicketUsed;
                continue;
            }
            std::size_t statement = 0;
            if (!identity.installation.empty()) {
                const auto [last, first] = lastOf.emplace(identity.installation, 0);
                statement = first ? 0 : last->second + 1;
                last->second = statement;
            }
            statements.resize(std::max(statements.size(), statement + 1));
            statements[statement].push_back(pending);
        }
        return statements;
    }

    BatchEnd CommitTogether(const std::vector<PendingReport*>& batch) {
        for (PendingReport* pending : batch) {
            pending->kept = false;
            pending->after.reset();
            pending->problem.clear();
        }
        const auto statements = Statements(batch);
        std::vector<PostgresCall> calls;
        for (const auto& reports : statements) {
            BatchStatement statement;
            for (const PendingReport* pending : reports) {
                statement.Add(*pending);
            }
            calls.push_back(statement.Call());
        }
        std::string problem;
        std::vector<PostgresResult> results;
        auto connection = pool_.Take();
        calls.insert(calls.begin(), {"BEGIN", {}});
        bool done = connection->RunTogether(calls, results, problem);
        BatchEnd end = BatchEnd::RolledBack;
        BatchCounts counts;
        for (std::size_t i = 0; done && i < statements.size(); ++i) {
            const PGresult* rows = results[i + 1].get();
            for (int row = 0; row < PQntuples(rows); ++row) {
                PendingReport& pending = *statements[i][Integer(rows, row, 0) - 1];
                pending.kept = true;
                if (counts.Add(pending, rows, row)) {
                    pending.after.emplace();
                }
            }
        }
        if (done && !connection->RunTogether({counts.Call(), {"COMMIT", {}}}, results, problem)) {
            done = false;
            if (connection->AnswerLost()) {
                problem += "; the reports may have been kept";
                end = BatchEnd::Unknown;
            }
        }
        if (!done) {
            for (PendingReport* pending : batch) {
                pending->kept = false;
                pending->after.reset();
                if (pending->problem.empty()) {
                    pending->problem = problem;
                }
            }
            return end;
        }
        std::map<std::string, ReportCount> after;
        const PGresult* rows = results[0].get();
        for (int row = 0; row < PQntuples(rows); ++row) {
            after[PQgetvalue(rows, row, 0)] = ReadReportCount(rows, row, 1);
        }
        for (PendingReport* pending : batch) {
            if (!pending->kept) {
                pending->problem = kTicketUsed;
            } else if (pending->after) {
                const auto counted = after.find(pending->report->toVersion);
                pending->after.reset();
                if (counted != after.end()) {
                    pending->after = counted->second;
                }
            }
        }
        return BatchEnd::Committed;
    }

    // Reports, failed, networks, failing_networks and share_sum, from column
    // first on.
    static ReportCount ReadReportCount(const PGresult* rows, int row, int first) {
        ReportCount count;
        count.reports = Integer(rows, row, first);
        count.failed = Integer(rows, row, first + 1);
        count.networks = Integer(rows, row, first + 2);
        count.failingNetworks = Integer(rows, row, first + 3);
        count.failingShareSum = std::strtod(PQgetvalue(rows, row, first + 4), nullptr);
        return count;
    }

    // Set by the thread that stops the service, read by every connection.
    std::unique_ptr<std::atomic<bool>> stopping_;
    ConnectionPool pool_;
    GroupCommit<PendingReport> batches_;
};

}  // namespace

std::unique_ptr<OutcomeStore> OpenPostgresStore(const std::string& connection, std::string& problem,
                                                std::size_t connections) {
    auto stopping = std::make_unique<std::atomic<bool>>(false);
    std::vector<std::unique_ptr<PostgresConnection>> opened;
    while (opened.size() < std::max<std::size_t>(connections, 1)) {
        auto next = PostgresConnection::Open(connection, *stopping, problem);
        if (next == nullptr) {
            problem = "PostgreSQL: " + problem;
            return nullptr;
        }
        if (opened.empty() && !next->Execute(kSchema, problem)) {
            problem = "PostgreSQL: the tables cannot be made: " + problem;
            return nullptr;
        }
        opened.push_back(std::move(next));
    }
    return std::make_unique<PostgresOutcomeStore>(std::move(opened), std::move(stopping));
}

}  // namespace update_service
