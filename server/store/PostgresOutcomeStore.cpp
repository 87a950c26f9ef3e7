#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "server/store/OutcomeNamesSql.h"
#include "server/store/OutcomeStore.h"
#include "wire/PackageReport.h"

namespace update_service {

namespace {

// What no store call outlasts, the database's answer included: a database
// that went silent (a fail-over, a network that stops forwarding) costs a
// report this, never the service's threads. A connection ends after this
// much silence from its server (keepalives), and another is tried.
constexpr auto kStatementTime = std::chrono::seconds(5);
constexpr auto kInterruptLook = std::chrono::milliseconds(100);
// Before the vendor's own connection string, which may set any of them.
constexpr const char* kBoundKeywords[] = {
    "connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval",
    "keepalives_count", "tcp_user_timeout", "options"};
constexpr const char* kBoundValues[] = {
    "5", "1", "5", "2", "2", "10000", "-c statement_timeout=5000"};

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

// A report and its packages in one statement, so in one transaction: taken
// only with a ticket not used before ($8, when given); its installation ($9)
// counted once per release, as failing once it reported a failure, in the
// network it first reported from ($13), and once per reason of its failed
// packages ($14); without one, the report counts as an installation of its
// own. Its counts ($10 names, $11 numbers) go to the totals and to its hour,
// and the installation moves to the version it is on now ($12) in the fleet.
// The result is the number of reports kept (0 when the ticket was used) and,
// when the report changed them, the release's counts after it; else nulls.
//
// Whether the installation is new, or fails for the first time, is what its
// row's insert or update returns, never a read: a read sees the table as the
// statement began, so two instances that take its first reports at once
// would both find it new. The insert waits for the other's row instead, and
// the update's condition is checked against the row as committed. A row
// inserted has xmax 0; one updated (to failing) has not. So too the
// network's counts before this report are its row's after it, less what
// this report added: the row stays locked from its update to the commit.
constexpr char kAddReport[] =
    "WITH ticket AS (INSERT INTO tickets (ticket, received) SELECT $8, $1::bigint WHERE $8 <> ''"
    "                ON CONFLICT DO NOTHING RETURNING 1),"
    " report AS (INSERT INTO reports (received, from_version, to_version, failed)"
    "            SELECT $1::bigint, $2, $3, $4::boolean"
    "            WHERE $8 = '' OR EXISTS (SELECT 1 FROM ticket) RETURNING id),"
    " who AS (SELECT $9 AS installation FROM report WHERE $9 <> ''),"
    " changed AS (INSERT INTO installations (release, installation, failed, network)"
    "             SELECT $3, who.installation, $4::boolean, $13 FROM who"
    "             ON CONFLICT (release, installation) DO UPDATE SET failed = true"
    "             WHERE excluded.failed AND NOT installations.failed"
    "             RETURNING xmax = 0 AS new, network),"
    " added AS (SELECT 1 AS installations, $4::boolean::int AS failed, $13 AS network"
    "           FROM report WHERE $9 = ''"
    "           UNION ALL SELECT new::int, $4::boolean::int, network FROM changed),"
    " in_network AS (INSERT INTO network_counts (release, network, installations, failed)"
    "                SELECT $3, network, installations, failed FROM added"
    "                ON CONFLICT (release, network) DO UPDATE"
    "                SET installations = network_counts.installations + excluded.installations,"
    "                    failed = network_counts.failed + excluded.failed"
    "                RETURNING installations, failed),"
    " counted AS (INSERT INTO report_counts"
    "             (release, reports, failed, networks, failing_networks, share_sum)"
    "             SELECT $3, a.installations, a.failed,"
    "                    (n.installations = a.installations)::int,"
    "                    (n.failed > 0 AND n.failed = a.failed)::int,"
    "                    n.failed::float8 / n.installations"
    "                    - CASE WHEN n.installations = a.installations THEN 0"
    "                      ELSE (n.failed - a.failed)::float8 / (n.installations - a.installations)"
    "                      END"
    "             FROM in_network n, added a"
    "             ON CONFLICT (release) DO UPDATE"
    "             SET reports = report_counts.reports + excluded.reports,"
    "                 failed = report_counts.failed + excluded.failed,"
    "                 networks = report_counts.networks + excluded.networks,"
    "                 failing_networks = report_counts.failing_networks"
    "                                    + excluded.failing_networks,"
    "                 share_sum = report_counts.share_sum + excluded.share_sum"
    "             RETURNING report_counts.reports, report_counts.failed, report_counts.networks,"
    "                       report_counts.failing_networks, report_counts.share_sum),"
    " packages AS (INSERT INTO outcomes (report, package, outcome, reason)"
    "              SELECT report.id, p.package, p.outcome, p.reason"
    "              FROM report, unnest($5::text[], $6::text[], $7::text[])"
    "                   AS p (package, outcome, reason)),"
    " reasons AS (SELECT r.reason FROM report, unnest($14::text[]) AS r (reason)),"
    " new_reasons AS (INSERT INTO failing_reasons (release, installation, reason)"
    "                 SELECT $3, who.installation, reasons.reason FROM who, reasons"
    "                 ON CONFLICT DO NOTHING RETURNING reason),"
    " failing AS (SELECT reason FROM new_reasons"
    "             UNION ALL SELECT reason FROM reasons WHERE $9 = ''),"
    " counts AS (SELECT c.name, c.count FROM report, unnest($10::text[], $11::bigint[])"
    "            AS c (name, count)"
    "            UNION ALL SELECT $15 || reason, 1 FROM failing),"
    " totalled AS (INSERT INTO totals (release, name, count) SELECT $3, name, count FROM counts"
    "              ON CONFLICT (release, name) DO UPDATE"
    "              SET count = totals.count + excluded.count),"
    " hourly AS (INSERT INTO hourly_counts (release, hour, name, count)"
    "            SELECT $3, $1::bigint / 3600 * 3600, name, count FROM counts"
    "            WHERE NOT starts_with(name, $15)"
    "            ON CONFLICT (hour, release, name) DO UPDATE"
    "            SET count = hourly_counts.count + excluded.count),"
    " was AS (SELECT v.version FROM installed_versions v, who"
    "         WHERE v.installation = who.installation),"
    " moving AS (SELECT installation FROM who"
    "            WHERE NOT EXISTS (SELECT 1 FROM was WHERE version = $12)),"
    " placed AS (INSERT INTO installed_versions (installation, version)"
    "            SELECT installation, $12 FROM moving"
    "            ON CONFLICT (installation) DO UPDATE SET version = excluded.version),"
    " joined AS (INSERT INTO fleet_counts (version, count) SELECT $12, 1 FROM moving"
    "            ON CONFLICT (version) DO UPDATE SET count = fleet_counts.count + 1),"
    " left_version AS (UPDATE fleet_counts SET count = fleet_counts.count - 1"
    "                  FROM was, moving WHERE fleet_counts.version = was.version)"
    " SELECT (SELECT COUNT(*) FROM report), counted.*"
    " FROM (SELECT 1) AS one LEFT JOIN counted ON true";

struct FinishConnection {
    void operator()(PGconn* connection) const { PQfinish(connection); }
};
struct ClearResult {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, FinishConnection>;
using Result = std::unique_ptr<PGresult, ClearResult>;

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

// libpq's message without its line end.
std::string MessageOf(const PGconn* connection) {
    std::string message = PQerrorMessage(connection);
    message.erase(message.find_last_not_of(" \n") + 1);
    return message;
}

// A connection with the bounds above, to the database connection names.
Connection Connect(const std::string& connection) {
    std::vector<const char*> keywords(std::begin(kBoundKeywords), std::end(kBoundKeywords));
    std::vector<const char*> values(std::begin(kBoundValues), std::end(kBoundValues));
    keywords.push_back("dbname");
    values.push_back(connection.c_str());
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    return Connection(PQconnectdbParams(keywords.data(), values.data(), 1));
}

class PostgresOutcomeStore : public OutcomeStore {
public:
    explicit PostgresOutcomeStore(Connection connection) : connection_(std::move(connection)) {}

    void Interrupt() override { interrupted_ = true; }

    bool Add(const ReceivedReport& report, std::int64_t received, std::string& problem,
             std::optional<ReportCount>& after) override {
        after.reset();
        bool failed = false;
        std::vector<std::string> names, outcomes, reasons;
        for (const auto& package : report.packages) {
            failed = failed || CountsAsFailure(package.outcome);
            names.push_back(package.name);
            outcomes.push_back(package.outcome);
            reasons.push_back(package.reason);
        }
        std::vector<std::string> countNames, counts;
        for (const auto& [name, count] : CountsOf(report)) {
            countNames.push_back(name);
            counts.push_back(std::to_string(count));
        }
        const Result kept =
            Run(kAddReport,
                {std::to_string(received), report.fromVersion, report.toVersion,
                 failed ? "true" : "false", TextArray(names), TextArray(outcomes),
                 TextArray(reasons), report.identity.ticket, report.identity.installation,
                 TextArray(countNames), TextArray(counts), VersionAfter(report), report.network,
                 TextArray(FailureReasons(report)), kFailingInstallationsPrefix},
                problem);
        if (kept == nullptr || PQntuples(kept.get()) != 1) {
            return kept != nullptr;
        }
        if (Integer(kept.get(), 0, 0) == 0) {
            problem = kTicketUsed;
            return false;
        }
        if (!PQgetisnull(kept.get(), 0, 1)) {
            after = ReadReportCount(kept.get(), 1);
        }
        return true;
    }

    Tally Count(std::string& problem) override {
        Tally tally;
        const Result rows = Run("SELECT release, name, count FROM totals", {}, problem);
        for (int row = 0; rows && row < PQntuples(rows.get()); ++row) {
            tally[PQgetvalue(rows.get(), row, 0)][PQgetvalue(rows.get(), row, 1)] =
                Integer(rows.get(), row, 2);
        }
        return tally;
    }

    HourlyTally CountByHour(std::int64_t since, std::string& problem) override {
        HourlyTally tally;
        const Result rows =
            Run("SELECT release, hour, name, count FROM hourly_counts WHERE hour >= $1::bigint",
                {std::to_string(HourOf(since))}, problem);
        for (int row = 0; rows && row < PQntuples(rows.get()); ++row) {
            tally[PQgetvalue(rows.get(), row, 0)][Integer(rows.get(), row, 1)]
                 [PQgetvalue(rows.get(), row, 2)] = Integer(rows.get(), row, 3);
        }
        return tally;
    }

    std::map<std::string, std::int64_t> Fleet(std::string& problem) override {
        std::map<std::string, std::int64_t> fleet;
        const Result rows =
            Run("SELECT version, count FROM fleet_counts WHERE count > 0", {}, problem);
        for (int row = 0; rows && row < PQntuples(rows.get()); ++row) {
            fleet[PQgetvalue(rows.get(), row, 0)] = Integer(rows.get(), row, 1);
        }
        return fleet;
    }

    ReportCount CountReports(const std::string& release, std::string& problem) override {
        const Result rows =
            Run("SELECT reports, failed, networks, failing_networks, share_sum FROM report_counts"
                " WHERE release = $1",
                {release}, problem);
        return rows && PQntuples(rows.get()) == 1 ? ReadReportCount(rows.get(), 0) : ReportCount{};
    }

    bool Halt(const std::string& release, std::int64_t at, const std::string& why,
              std::string& problem) override {
        return Run("INSERT INTO halts (release, at, why) VALUES ($1, $2::bigint, $3)"
                   " ON CONFLICT (release) DO NOTHING",
                   {release, std::to_string(at), why}, problem) != nullptr;
    }

    std::map<std::string, SelfHalt> Halts(std::string& problem) override {
        std::map<std::string, SelfHalt> halts;
        const Result rows = Run("SELECT release, why, at FROM halts", {}, problem);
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
        return Run("INSERT INTO overrides (release, halt, percent, at, by_whom)"
                   " VALUES ($1, $2, NULLIF($3, '')::double precision, $4::bigint, $5)"
                   " ON CONFLICT (release) DO UPDATE SET halt = excluded.halt,"
                   " percent = excluded.percent, at = excluded.at, by_whom = excluded.by_whom",
                   {release, HaltName(value.halt), percent, std::to_string(value.at), value.by},
                   problem) != nullptr;
    }

    std::map<std::string, RolloutOverride> Overrides(std::string& problem) override {
        std::map<std::string, RolloutOverride> overrides;
        const Result rows =
            Run("SELECT release, halt, percent, at, by_whom FROM overrides", {}, problem);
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
        return Run("WITH offered AS (SELECT * FROM unnest($1::text[], $2::bigint[])"
                   "                 AS o (release, count)),"
                   " hourly AS (INSERT INTO hourly_counts (release, hour, name, count)"
                   "            SELECT release, $3::bigint, $4, count FROM offered"
                   "            ON CONFLICT (hour, release, name) DO UPDATE"
                   "            SET count = hourly_counts.count + excluded.count)"
                   " INSERT INTO offers (release, count) SELECT release, count FROM offered"
                   " ON CONFLICT (release) DO UPDATE SET count = offers.count + excluded.count",
                   {TextArray(releases), TextArray(counts), std::to_string(HourOf(at)),
                    kOffersCount},
                   problem) != nullptr;
    }

    bool AddSession(const std::string& key, const std::string& user, std::int64_t now,
                    std::int64_t expires, std::string& problem) override {
        return Run("WITH pruned AS (DELETE FROM console_sessions WHERE expires <= $4::bigint)"
                   " INSERT INTO console_sessions (digest, user_name, expires)"
                   " VALUES ($1, $2, $3::bigint) ON CONFLICT (digest) DO UPDATE"
                   " SET user_name = excluded.user_name, expires = excluded.expires",
                   {SessionDigest(key), user, std::to_string(expires), std::to_string(now)},
                   problem) != nullptr;
    }

    std::optional<std::string> FindSession(const std::string& key, std::int64_t now,
                                           std::string& problem) override {
        const Result rows =
            Run("SELECT user_name FROM console_sessions WHERE digest = $1 AND expires > $2::bigint",
                {SessionDigest(key), std::to_string(now)}, problem);
        if (rows && PQntuples(rows.get()) == 1) {
            return std::string(PQgetvalue(rows.get(), 0, 0));
        }
        return std::nullopt;
    }

    bool EndSession(const std::string& key, std::string& problem) override {
        return Run("DELETE FROM console_sessions WHERE digest = $1", {SessionDigest(key)},
                   problem) != nullptr;
    }

    bool AddFailedToken(const std::string& key, std::int64_t at, std::int64_t since,
                        std::string& problem) override {
        return Run("WITH pruned AS (DELETE FROM failed_tokens WHERE at <= $3::bigint)"
                   " INSERT INTO failed_tokens (key, at) VALUES ($1, $2::bigint)",
                   {key, std::to_string(at), std::to_string(since)}, problem) != nullptr;
    }

    std::vector<std::int64_t> FailedTokensSince(const std::string& key, std::int64_t since,
                                                std::string& problem) override {
        std::vector<std::int64_t> times;
        const Result rows =
            Run("SELECT at FROM failed_tokens WHERE key = $1 AND at > $2::bigint ORDER BY at",
                {key, std::to_string(since)}, problem);
        for (int row = 0; rows && row < PQntuples(rows.get()); ++row) {
            times.push_back(Integer(rows.get(), row, 0));
        }
        return times;
    }

    std::map<std::string, std::int64_t> Offers(std::string& problem) override {
        std::map<std::string, std::int64_t> offers;
        const Result rows = Run("SELECT release, count FROM offers", {}, problem);
        for (int row = 0; rows && row < PQntuples(rows.get()); ++row) {
            offers[PQgetvalue(rows.get(), row, 0)] = Integer(rows.get(), row, 1);
        }
        return offers;
    }

private:
    // The statement's rows, or nullptr with the reason in problem. A
    // connection that the server dropped (a restart, a fail-over) is made
    // again and the statement sent once more: the caller's one try, such as
    // an updater's report, is not lost to it. (A statement whose answer was
    // lost with the connection may so count twice; losing it is worse.) One
    // that got no answer in time is not sent again: its connection is made
    // anew on the next call.
    Result Run(const char* sql, const std::vector<std::string>& parameters, std::string& problem) {
        std::vector<const char*> values;
        for (const auto& parameter : parameters) {
            values.push_back(parameter.c_str());
        }
        std::lock_guard<std::mutex> lock(mutex_);
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (interrupted_) {
                problem = "the service is stopping";
                return nullptr;
            }
            if (broken_ || PQstatus(connection_.get()) != CONNECTION_OK) {
                PQreset(connection_.get());
                prepared_.clear();
                broken_ = false;
            }
            bool answered = true;
            Result result = Execute(sql, values, answered, problem);
            const auto status = PQresultStatus(result.get());
            if (result && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)) {
                return result;
            }
            if (!answered) {
                broken_ = true;
                return nullptr;
            }
            problem = MessageOf(connection_.get());
            if (PQstatus(connection_.get()) == CONNECTION_OK) {
                break;
            }
        }
        return nullptr;
    }

    // Sends the statement and waits for its last result, up to
    // kStatementTime; answered is false when none came in time.
    // Each text is one of the store's own, so it stands for its statement:
    // prepared once per connection, PostgreSQL parses and plans it once, not
    // at every report, where that was most of its work.
    Result Execute(const char* sql, const std::vector<const char*>& values, bool& answered,
                   std::string& problem) {
        PGconn* connection = connection_.get();
        const int count = static_cast<int>(values.size());
        const auto deadline = std::chrono::steady_clock::now() + kStatementTime;
        auto named = prepared_.find(sql);
        if (named == prepared_.end()) {
            const std::string name = "statement_" + std::to_string(prepared_.size());
            if (PQsendPrepare(connection, name.c_str(), sql, count, nullptr) != 1) {
                return nullptr;
            }
            Result made = Await(deadline, answered, problem);
            if (made == nullptr || PQresultStatus(made.get()) != PGRES_COMMAND_OK) {
                return made;
            }
            named = prepared_.emplace(sql, name).first;
        }
        if (PQsendQueryPrepared(connection, named->second.c_str(), count, values.data(), nullptr,
                                nullptr, 0) != 1) {
            return nullptr;
        }
        return Await(deadline, answered, problem);
    }
    // The last result of the statement sent, unless the server gives none
    // by deadline: then answered is false.
    Result Await(std::chrono::steady_clock::time_point deadline, bool& answered,
                 std::string& problem) {
        PGconn* connection = connection_.get();
        Result last;
        while (true) {
            while (PQisBusy(connection) == 1) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || interrupted_) {
                    answered = false;
                    problem = interrupted_ ? "the service is stopping"
                                           : "PostgreSQL gave no answer within " +
                                                 std::to_string(kStatementTime.count()) + " s";
                    return nullptr;
                }
                pollfd socket{PQsocket(connection), POLLIN, 0};
                ::poll(&socket, 1, static_cast<int>(std::min(left, kInterruptLook).count()));
                if (PQconsumeInput(connection) != 1) {
                    return nullptr;
                }
            }
            PGresult* next = PQgetResult(connection);
            if (next == nullptr) {
                return last;
            }
            last.reset(next);
        }
    }
    static std::int64_t Integer(const PGresult* rows, int row, int column) {
        return std::stoll(PQgetvalue(rows, row, column));
    }
    // The first row's reports, failed, networks, failing_networks and
    // share_sum, from column first on.
    static ReportCount ReadReportCount(const PGresult* rows, int first) {
        ReportCount count;
        count.reports = Integer(rows, 0, first);
        count.failed = Integer(rows, 0, first + 1);
        count.networks = Integer(rows, 0, first + 2);
        count.failingNetworks = Integer(rows, 0, first + 3);
        count.failingShareSum = std::strtod(PQgetvalue(rows, 0, first + 4), nullptr);
        return count;
    }

    Connection connection_;
    // A libpq connection serves one statement at a time.
    std::mutex mutex_;
    // The statements prepared on this connection (a reset drops them), by
    // their text.
    std::unordered_map<const char*, std::string> prepared_;
    // A statement that got no answer in time left the connection unusable.
    bool broken_ = false;
    // Set by the thread that stops the service, read by the statements.
    std::atomic<bool> interrupted_{false};
};

}  // namespace

std::unique_ptr<OutcomeStore> OpenPostgresStore(const std::string& connection,
                                                std::string& problem) {
    Connection opened = Connect(connection);
    if (PQstatus(opened.get()) != CONNECTION_OK) {
        // libpq's message names the host and the failure, never the password.
        problem = "PostgreSQL: " + MessageOf(opened.get());
        return nullptr;
    }
    const Result schema(PQexec(opened.get(), kSchema));
    if (PQresultStatus(schema.get()) != PGRES_COMMAND_OK) {
        problem = "PostgreSQL: the tables cannot be made: " + MessageOf(opened.get());
        return nullptr;
    }
    return std::make_unique<PostgresOutcomeStore>(std::move(opened));
}

}  // namespace update_service
