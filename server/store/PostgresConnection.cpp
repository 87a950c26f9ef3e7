/*
 * Runs prepared statements over one libpq connection, with a bound on the wait for their answers.
 * Run and RunTogether go through PipelineOnceMore to Pipeline, which mends the connection,
 * prepares what is new, sends all calls and reads the answers with Next. Lost marks in broken_ an
 * open connection that cannot be used further; the next Pipeline resets it through Mend, which
 * also empties prepared_. Execute and CopyIn bypass this path and use the connection as it is,
 * without a second try.
 */
#include "server/store/PostgresConnection.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace update_service {

namespace {

// What no call outlasts, the database's answer included. A connection ends
// after this much silence from its server (keepalives), and another is
// tried.
constexpr auto kStatementTime = std::chrono::seconds(5);
constexpr auto kStopLook = std::chrono::milliseconds(100);
// Before the vendor's own connection string, which may set any of them.
constexpr const char* kBoundKeywords[] = {
    "connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval",
    "keepalives_count", "tcp_user_timeout", "options"};
// Paired with kBoundKeywords by position. Keepalives probe after 5 s of silence and give up after
// 2 lost probes 2 s apart, about 9 s in all; tcp_user_timeout and statement_timeout are in
// milliseconds, the latter equal to kStatementTime.
constexpr const char* kBoundValues[] = {
    "5", "1", "5", "2", "2", "10000", "-c statement_timeout=5000"};
constexpr char kStopping[] = "the service is stopping";

bool Succeeded(const PGresult* result) {
    const auto status = PQresultStatus(result);
    return result != nullptr && (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK);
}

}  // namespace

std::unique_ptr<PostgresConnection> PostgresConnection::Open(const std::string& connection,
                                                             const std::atomic<bool>& stopping,
                                                             std::string& problem) {
    std::vector<const char*> keywords(std::begin(kBoundKeywords), std::end(kBoundKeywords));
    std::vector<const char*> values(std::begin(kBoundValues), std::end(kBoundValues));
    // With 1 as its last argument, PQconnectdbParams expands a connection string given as dbname,
    // and its settings replace earlier ones of the same keyword. The null pair ends both lists.
    keywords.push_back("dbname");
    values.push_back(connection.c_str());
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    std::unique_ptr<PostgresConnection> opened(
        new PostgresConnection(PQconnectdbParams(keywords.data(), values.data(), 1), stopping));
    if (PQstatus(opened->connection_) != CONNECTION_OK) {
        problem = opened->Message();
        return nullptr;
    }
    return opened;
}

PostgresConnection::PostgresConnection(PGconn* connection, const std::atomic<bool>& stopping)
    : connection_(connection), stopping_(stopping) {}

PostgresConnection::~PostgresConnection() {
    PQfinish(connection_);
}

PostgresResult PostgresConnection::Execute(const std::string& statements, std::string& problem) {
    PostgresResult result(PQexec(connection_, statements.c_str()));
    if (!Succeeded(result.get())) {
        problem = Message();
        return nullptr;
    }
    return result;
}

PostgresResult PostgresConnection::Run(const PostgresCall& call, std::string& problem) {
    std::vector<PostgresResult> results;
    return PipelineOnceMore({call}, true, results, problem) ? std::move(results.front()) : nullptr;
}

bool PostgresConnection::RunTogether(const std::vector<PostgresCall>& calls,
                                     std::vector<PostgresResult>& results, std::string& problem) {
    // Only calls that open their own transaction may be repeated: on a new connection, calls from
    // the middle of one would run without what came before them. The match is exact, so "begin"
    // does not count.
    const bool fromTheStart = !calls.empty() && std::strcmp(calls.front().sql, "BEGIN") == 0;
    if (PipelineOnceMore(calls, fromTheStart, results, problem)) {
        return true;
    }
    // A transaction that failed part of the way is not left open.
    const auto state = PQtransactionStatus(connection_);
    // When an INSERT after BEGIN fails, the server skips the COMMIT too, and the transaction stays
    // open in error. A broken connection is left to Mend, as it is still in pipeline mode, where
    // PQexec is refused.
    if (!broken_ && (state == PQTRANS_INERROR || state == PQTRANS_INTRANS)) {
        const PostgresResult rolledBack(PQexec(connection_, "ROLLBACK"));
    }
    return false;
}

bool PostgresConnection::PipelineOnceMore(const std::vector<PostgresCall>& calls, bool onceMore,
                                          std::vector<PostgresResult>& results,
                                          std::string& problem) {
    for (int attempt = 0; attempt < (onceMore ? 2 : 1); ++attempt) {
        if (Pipeline(calls, results, problem)) {
            return true;
        }
        // A second try is for a connection that went down. An SQL error would likely come again,
        // and after lost answers the calls may already have run.
        if (broken_ || PQstatus(connection_) == CONNECTION_OK) {
            break;
        }
    }
    return false;
}

bool PostgresConnection::CopyIn(const std::string& copy,
                                const std::function<bool(std::string& rows)>& next,
                                std::string& problem) {
    const PostgresResult started(PQexec(connection_, copy.c_str()));
    if (PQresultStatus(started.get()) != PGRES_COPY_IN) {
        problem = Message();
        return false;
    }
    std::string rows;
    bool sent = true;
    while (sent && next(rows)) {
        sent = PQputCopyData(connection_, rows.data(), static_cast<int>(rows.size())) == 1;
    }
    // A message here makes the server fail the whole COPY, so the rows sent before the trouble are
    // not kept.
    if (PQputCopyEnd(connection_, sent ? nullptr : "the rows could not be sent") != 1) {
        problem = Message();
        return false;
    }
    const PostgresResult ended(PQgetResult(connection_));
    // The connection takes no new command until PQgetResult has returned null.
    while (PostgresResult rest{PQgetResult(connection_)}) {
    }
    if (!Succeeded(ended.get())) {
        problem = Message();
        return false;
    }
    return true;
}

void PostgresConnection::Mend() {
    if (broken_ || PQstatus(connection_) != CONNECTION_OK) {
        PQreset(connection_);
        // Prepared statements belong to the server session, which the reset ended. When the reset
        // fails, broken_ is cleared all the same, and the bad status brings the next call back
        // here.
        prepared_.clear();
        broken_ = false;
    }
}

bool PostgresConnection::Prepare(const char* sql, std::size_t parameters, std::string& problem) {
    if (prepared_.count(sql) != 0) {
        return true;
    }
    const std::string name = "statement_" + std::to_string(prepared_.size());
    const PostgresResult made(
        PQprepare(connection_, name.c_str(), sql, static_cast<int>(parameters), nullptr));
    if (!Succeeded(made.get())) {
        problem = Message();
        return false;
    }
    prepared_.emplace(sql, name);
    return true;
}

// The calls go out in one pipeline, ended by one sync: PostgreSQL runs them
// in order and answers all at once. After a failure it skips the rest up to
// the sync. (The batches are bounded, so their answers fit the socket's
// buffers while the calls are still being sent.)
bool PostgresConnection::Pipeline(const std::vector<PostgresCall>& calls,
                                  std::vector<PostgresResult>& results, std::string& problem) {
    results.clear();
    answerLost_ = false;
    if (stopping_) {
        problem = kStopping;
        return false;
    }
    Mend();
    // Done before pipeline mode, because PQprepare waits for its answer and is refused within it.
    for (const PostgresCall& call : calls) {
        if (!Prepare(call.sql, call.parameters.size(), problem)) {
            return false;
        }
    }
    if (PQenterPipelineMode(connection_) != 1) {
        problem = Message();
        return false;
    }
    // One deadline for the whole batch, not one for each call; reconnecting and preparing come
    // before it starts.
    const auto deadline = std::chrono::steady_clock::now() + kStatementTime;
    for (const PostgresCall& call : calls) {
        std::vector<const char*> values;
        for (const auto& parameter : call.parameters) {
            values.push_back(parameter.c_str());
        }
        if (PQsendQueryPrepared(connection_, prepared_.at(call.sql).c_str(),
                                static_cast<int>(values.size()), values.data(), nullptr, nullptr,
                                0) != 1) {
            problem = Message();
            return Lost();
        }
    }
    if (PQpipelineSync(connection_) != 1) {
        problem = Message();
        return Lost();
    }
    bool succeeded = true;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        PostgresResult last;
        bool answered = true;
        // Null ends the results of one call; answered tells that from an answer that did not come.
        while (PostgresResult next = Next(deadline, answered, problem)) {
            last = std::move(next);
        }
        if (!answered) {
            return Lost();
        }
        // The first failure gives the problem, as the calls after it are merely skipped. They
        // still add their results, so results[i] belongs to calls[i].
        if (succeeded && !Succeeded(last.get())) {
            problem = last ? PQresultErrorMessage(last.get()) : Message();
            problem.erase(problem.find_last_not_of(" \n") + 1);
            succeeded = false;
        }
        results.push_back(std::move(last));
    }
    bool answered = true;
    // The sync has a result of its own after the last call's. Once it is read the connection can
    // leave pipeline mode, as the next PQexec or PQprepare needs.
    const PostgresResult sync = Next(deadline, answered, problem);
    if (!answered || PQresultStatus(sync.get()) != PGRES_PIPELINE_SYNC ||
        PQexitPipelineMode(connection_) != 1) {
        return Lost();
    }
    return succeeded;
}

bool PostgresConnection::Lost() {
    // Still open, the connection is in the middle of calls whose answers
    // did not come in time: it is made anew and nothing is sent again. One
    // that the server ended is made again for the call's second try.
    broken_ = PQstatus(connection_) == CONNECTION_OK;
    answerLost_ = true;
    return false;
}

// Waits in slices of at most kStopLook: with 250 ms left it polls for up to 100, 100 and 50,
// looking at the deadline and stopping_ in between. Once libpq is no longer busy, PQgetResult
// returns without blocking. The caller sets answered to true beforehand, since it is only ever set
// to false here.
PostgresResult PostgresConnection::Next(std::chrono::steady_clock::time_point deadline,
                                        bool& answered, std::string& problem) {
    while (PQisBusy(connection_) == 1) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || stopping_) {
            answered = false;
            problem = stopping_ ? kStopping
                                : "PostgreSQL gave no answer within " +
                                      std::to_string(kStatementTime.count()) + " s";
            return nullptr;
        }
        pollfd socket{PQsocket(connection_), POLLIN, 0};
        ::poll(&socket, 1, static_cast<int>(std::min(left, kStopLook).count()));
        if (PQconsumeInput(connection_) != 1) {
            answered = false;
            problem = Message();
            return nullptr;
        }
    }
    return PostgresResult(PQgetResult(connection_));
}

std::string PostgresConnection::Message() const {
    std::string message = PQerrorMessage(connection_);
    // Drops the newline that libpq ends its messages with; when nothing but blanks is found, npos
    // + 1 is 0 and the whole text goes.
    message.erase(message.find_last_not_of(" \n") + 1);
    return message;
}

}  // namespace update_service
