#pragma once

#include <boost/beast/http/fields.hpp>

#include "server/http/ClientAddress.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace update_service {

// One request, read whole (its body is short: the server refuses long ones).
struct HttpRequest {
    std::string method;
    std::string path;    // without the query
    std::string remote;  // the client's address, as a trusted proxy says
    boost::beast::http::fields headers;
    std::string body;
    std::chrono::system_clock::time_point arrived;

    // The header's value; empty when there is none.
    std::string Header(const char* name) const;
    bool HasHeader(const char* name) const { return headers.find(name) != headers.end(); }
};

using RequestPointer = std::shared_ptr<const HttpRequest>;

// What to answer: a status, headers and a body, in memory or from a file,
// or what to do before the answer is known.
struct HttpAnswer {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The body's bytes from a file instead, from offset on.
    struct FileRange {
        std::string path;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
    };
    std::optional<FileRange> file;
    // The length the answer announces when it is not the body's (an answer
    // cut short); the connection ends once the body is sent.
    std::optional<std::uint64_t> announced;
    // No length announced: the body goes in chunks.
    bool chunked = false;
    // At most this many bytes every tenth of a second; 0: as fast as it goes.
    std::size_t bytesPerTenth = 0;
    // For the log line only.
    std::string note;

    // Set when this is not the answer yet: next gives it, after waiting
    // (for a time, or until a file exists, at most two minutes), or on a
    // worker thread when it may block (a database).
    std::function<HttpAnswer()> next;
    std::chrono::milliseconds wait{0};
    std::string waitForFile;
    bool blocks = false;

    static HttpAnswer Text(int status, std::string body, const char* type = "application/json");
};

struct HttpServerOptions {
    std::string certificate;  // PEM
    std::string key;          // PEM
    std::string host;
    int port = 0;  // 0: a free one
    // Longer requests are answered 413 and the connection ends.
    std::size_t maxBodyBytes = 64 * 1024;
    // Beyond these, every request is answered 503 at once: connections
    // open, and answers waiting for a worker.
    std::size_t maxConnections = 10000;
    std::size_t maxWaitingWork = 256;
    // The load balancers in front: from these peers alone the client's
    // address is read from the PROXY protocol's header or X-Forwarded-For.
    std::vector<Network> trustedProxies;
    unsigned ioThreads = 0;  // 0: one per core
    unsigned workers = 4;
    // On a stop, how long the answers under way may take to leave: longer
    // than a store waits on a busy database. Requests that come meanwhile,
    // and work not yet begun, are answered 503.
    std::chrono::milliseconds drainTime{8000};
};

// An HTTPS/1.1 server on a few threads that never block: each connection
// is a chain of asynchronous steps, so thousands of idle keep-alive
// connections hold no thread, and work that may block runs on workers of
// its own.
class HttpServer {
public:
    using Handler = std::function<HttpAnswer(const std::shared_ptr<const HttpRequest>&)>;
    // Once per answer sent (or cut): the request, the answer, the bytes the
    // answer announced, and how long it took from the request's arrival.
    using Logger = std::function<void(const HttpRequest&, const HttpAnswer&, std::uint64_t bytes,
                                      std::chrono::duration<double> took)>;

    HttpServer(HttpServerOptions options, Handler handler, Logger logger);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Loads the certificate and binds; the reason when it cannot.
    std::optional<std::string> Bind();
    int port() const;
    // Pieces of work (a report, a status page) waiting for a worker.
    std::size_t WaitingWork() const;
    // Serves until Stop, or SIGINT or SIGTERM: then it takes no new
    // connection, answers 503 each request that comes and each piece of
    // work not yet begun, lets the answers under way leave for up to
    // drainTime, and returns once the workers' work has ended too, so that
    // nothing it runs outlives the caller's objects.
    void Run();
    void Stop();
    // Called once, on one of the server's threads, as a stop begins: to tell
    // what its workers wait on to give up.
    void OnStop(std::function<void()> stopping);

    // The server's insides, shared with its connections.
    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace update_service
