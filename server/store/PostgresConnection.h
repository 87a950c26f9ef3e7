#pragma once

#include <libpq-fe.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace update_service {

struct ClearResult {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PostgresResult = std::unique_ptr<PGresult, ClearResult>;

// One statement of the store's and its parameters. Its text is one of the
// store's constants, so its address stands for it: each is prepared once per
// connection, and PostgreSQL parses and plans it once, not at every report.
struct PostgresCall {
    const char* sql;
    std::vector<std::string> parameters;
};

// One connection to the store's database, with bounds on every wait: a
// database that went silent (a fail-over, a network that stops forwarding)
// costs a call kStatementTime, never the service's threads. Used by one
// thread at a time.
class PostgresConnection {
public:
    // Connects to the database that connection names, the bounds before the
    // vendor's own settings, which may change any of them; nullptr with
    // libpq's reason in problem (it names the host, never the password).
    // Calls fail at once once stopping is set.
    static std::unique_ptr<PostgresConnection> Open(const std::string& connection,
                                                    const std::atomic<bool>& stopping,
                                                    std::string& problem);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // Runs text of several statements without parameters, as the schema
    // is, never again: the last statement's rows, or nullptr with the reason
    // in problem.
    PostgresResult Execute(const std::string& statements, std::string& problem);

    // The statement's rows, or nullptr with the reason in problem. A
    // connection that the server dropped (a restart, a fail-over) is made
    // again and the statement sent once more: the caller's one try, such as
    // an updater's report, is not lost to it. (A statement whose answer was
    // lost with the connection may so count twice; losing it is worse.) One
    // that got no answer in time is not sent again: the connection is made
    // anew on the next call.
    PostgresResult Run(const PostgresCall& call, std::string& problem);

    // The calls sent together and answered together, one round trip for all,
    // each call's rows in results; false, with the first failure's reason in
    // problem, when any failed: those after it are not run. Made again and
    // sent once more as Run is, only when the first call is BEGIN, so that
    // nothing of them was kept.
    bool RunTogether(const std::vector<PostgresCall>& calls, std::vector<PostgresResult>& results,
                     std::string& problem);

    // Whether the last Run or RunTogether sent its calls and lost the
    // connection, or got no answer in time: then a COMMIT among them may
    // have been kept, or not.
    bool AnswerLost() const { return answerLost_; }

    // COPY ... FROM STDIN, its rows in PostgreSQL's text format, given by
    // next until it gives none; false with the reason in problem. Not tried
    // again: a copy goes inside a transaction of the caller's.
    bool CopyIn(const std::string& copy, const std::function<bool(std::string& rows)>& next,
                std::string& problem);

private:
    PostgresConnection(PGconn* connection, const std::atomic<bool>& stopping);

    // Makes the connection again when it is not usable; false when it cannot.
    void Mend();
    bool Prepare(const char* sql, std::size_t parameters, std::string& problem);
    // Sends the calls in one pipeline and reads their results.
    bool Pipeline(const std::vector<PostgresCall>& calls, std::vector<PostgresResult>& results,
                  std::string& problem);
    // Pipeline, and with onceMore sent again after the connection was lost
    // and made anew.
    bool PipelineOnceMore(const std::vector<PostgresCall>& calls, bool onceMore,
                          std::vector<PostgresResult>& results, std::string& problem);
    // The next result of a call sent, up to the deadline; nullptr, with
    // answered false, when none came in time; nullptr with answered true at
    // the end of a call's results.
    PostgresResult Next(std::chrono::steady_clock::time_point deadline, bool& answered,
                        std::string& problem);
    // Ends a pipeline that failed to send or to be answered; false.
    bool Lost();
    std::string Message() const;

    PGconn* connection_;
    const std::atomic<bool>& stopping_;
    // The statements prepared on this connection (a reset drops them), by
    // their text's address.
    std::unordered_map<const char*, std::string> prepared_;
    // A call that got no answer in time left the connection unusable.
    bool broken_ = false;
    bool answerLost_ = false;
};

}  // namespace update_service
