#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// What the server received.
struct RecordedRequest {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    int remotePort = 0;

    std::string Header(const std::string& name) const;
};

// An HTTPS server on 127.0.0.1 in the test process, with a certificate of the
// test PKI (made at build time). Register routes on server(), then Start().
class TestServer {
public:
    enum class Certificate { Trusted, WrongHost, UnknownCa };

    explicit TestServer(Certificate certificate = Certificate::Trusted);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    httplib::Server& server() { return *server_; }
    // Answers GET /update/NAME with files[NAME], 404 for other names; files
    // must outlive the server and be filled before requests come.
    void ServePackages(const std::map<std::string, std::string>& files);
    void Start();

    // "https://127.0.0.1:PORT" followed by path.
    std::string Url(const std::string& path = "") const;
    // Every request received so far; waits (a few seconds at most) for those
    // still being answered.
    std::vector<RecordedRequest> Requests() const;
    // Set once the server is being stopped: a route that holds a request
    // open lets it go then.
    bool Stopping() const { return stopping_; }

private:
    std::unique_ptr<httplib::SSLServer> server_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    // The server's threads count a request when it arrives and record it once
    // answered; the test reads. Both guarded by mutex_.
    mutable std::mutex mutex_;
    mutable std::condition_variable answered_;
    std::size_t arrived_ = 0;
    std::vector<RecordedRequest> requests_;
};

// A plain-HTTP server on 127.0.0.1 that answers nothing but counts what
// reaches it: proof that a client did not fall back to http.
class PlainListener {
public:
    PlainListener();
    ~PlainListener();
    PlainListener(const PlainListener&) = delete;
    PlainListener& operator=(const PlainListener&) = delete;

    std::string Url(const std::string& path = "") const;
    int Requests() const { return requests_; }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<int> requests_{0};
};

// The test CA's certificate (PEM), to trust in the client.
std::string TestCaPem();

// A file of the test PKI: "ca.pem", "server.pem", "server.key", ...
std::string TestCertificatePath(const std::string& name);

// A URL on 127.0.0.1 where nothing listens.
std::string UnusedUrl(const std::string& path = "");

}  // namespace testing_support
