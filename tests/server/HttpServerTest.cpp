// The reference service's HTTPS server, with real TLS clients on loopback.
#include "server/http/HttpServer.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include "support/TestFiles.h"
#include "support/TestServer.h"

namespace {

using update_service::HttpAnswer;
using update_service::HttpRequest;
using RequestPointer = std::shared_ptr<const HttpRequest>;

// An HttpServer on a free port of 127.0.0.1 with the test PKI's
// certificate, serving on a thread of the test's until the object goes.
class RunningServer {
public:
    RunningServer(update_service::HttpServer::Handler handler,
                  update_service::HttpServerOptions options = {})
        : server_(WithCertificate(std::move(options)), std::move(handler),
                  [this](const HttpRequest& request, const HttpAnswer& answer, std::uint64_t,
                         std::chrono::duration<double>) {
                      std::lock_guard<std::mutex> lock(mutex_);
                      logged_.push_back(request.path + " " + std::to_string(answer.status) +
                                        (answer.note.empty() ? "" : " " + answer.note));
                      logged_changed_.notify_all();
                  }) {
        const auto problem = server_.Bind();
        EXPECT_FALSE(problem) << *problem;
        thread_ = std::thread([this] { server_.Run(); });
    }
    ~RunningServer() { StopAndWait(); }

    // Stops it, as SIGTERM does, and waits until its Run has returned.
    void StopAndWait() {
        server_.Stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    // A client that keeps its connection open between requests.
    std::unique_ptr<httplib::SSLClient> Client() const {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", server_.port());
        client->set_ca_cert_path(testing_support::TestCertificatePath("ca.pem").c_str());
        client->enable_server_certificate_verification(true);
        client->set_keep_alive(true);
        client->set_read_timeout(30, 0);
        // A connection made while a stop closes the listening socket may
        // hang in the TLS handshake: not for httplib's five minutes.
        client->set_connection_timeout(10, 0);
        return client;
    }
    int port() const { return server_.port(); }
    std::string Url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(server_.port()) + path;
    }
    // The log lines, once there are count of them: a line is written once
    // its answer has left, which may be after the client has read it.
    std::vector<std::string> Logged(std::size_t count) const {
        std::unique_lock<std::mutex> lock(mutex_);
        logged_changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return logged_.size() >= count; });
        return logged_;
    }

private:
    static update_service::HttpServerOptions WithCertificate(
        update_service::HttpServerOptions options) {
        options.certificate = testing_support::TestCertificatePath("server.pem");
        options.key = testing_support::TestCertificatePath("server.key");
        options.host = "127.0.0.1";
        options.port = 0;
        return options;
    }

    update_service::HttpServer server_;
    std::thread thread_;
    mutable std::mutex mutex_;  // the server's threads log, the test reads
    mutable std::condition_variable logged_changed_;
    std::vector<std::string> logged_;
};

// What the handler sees of a request, and the answer's parts as a client
// gets them, on one connection kept open.
TEST(HttpServerTest, RequestsAndAnswersOnOneConnection) {
    RunningServer server([](const RequestPointer& request) {
        if (request->path == "/echo") {
            HttpAnswer answer = HttpAnswer::Text(
                201, request->method + " " + request->body + " " + request->Header("X-Test"));
            answer.headers.emplace_back("X-Answer", "yes");
            answer.note = "echoed";
            return answer;
        }
        if (request->path == "/chunked") {
            HttpAnswer answer = HttpAnswer::Text(200, std::string(600 * 1024, 'c'));
            answer.chunked = true;
            return answer;
        }
        if (request->path == "/slow") {
            HttpAnswer answer = HttpAnswer::Text(200, "thirty bytes, a few at a time");
            answer.bytesPerTenth = 10;
            return answer;
        }
        if (request->path == "/throws") {
            throw std::runtime_error("the handler failed");
        }
        return HttpAnswer::Text(404, "");
    });
    const auto client = server.Client();
    const auto posted =
        client->Post("/echo?query=dropped", {{"X-Test", "header"}}, "the body", "text/plain");
    ASSERT_TRUE(posted) << httplib::to_string(posted.error());
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->body, "POST the body header");
    EXPECT_EQ(posted->get_header_value("X-Answer"), "yes");
    EXPECT_EQ(posted->get_header_value("Content-Type"), "application/json");

    const auto chunked = client->Get("/chunked");
    ASSERT_TRUE(chunked) << httplib::to_string(chunked.error());
    EXPECT_EQ(chunked->get_header_value("Transfer-Encoding"), "chunked");
    EXPECT_EQ(chunked->body, std::string(600 * 1024, 'c'));

    const auto slow = client->Get("/slow");
    ASSERT_TRUE(slow) << httplib::to_string(slow.error());
    EXPECT_EQ(slow->body, "thirty bytes, a few at a time");

    const auto failed = client->Get("/throws");
    ASSERT_TRUE(failed) << httplib::to_string(failed.error());
    EXPECT_EQ(failed->status, 500);
    const auto missing = client->Get("/nothing");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    EXPECT_EQ(server.Logged(5),
              (std::vector<std::string>{"/echo 201 echoed", "/chunked 200", "/slow 200",
                                        "/throws 500 failed: the handler failed", "/nothing 404"}));
}

// A file's bytes from an offset; an answer announced longer than what it
// sends ends the connection, which the client sees as a failed transfer.
TEST(HttpServerTest, FilePartsAndAnswersCutShort) {
    testing_support::ScopedDirectory folder("http-server");
    std::string content;
    for (int i = 0; i < 100000; ++i) {
        content += std::to_string(i % 10);
    }
    testing_support::WriteTextFile(folder / "package.zip", content);
    RunningServer server([&](const RequestPointer& request) {
        HttpAnswer answer;
        answer.file = HttpAnswer::FileRange{folder / "package.zip", 12345, 50000};
        if (request->path == "/cut") {
            answer.announced = 80000;
        }
        return answer;
    });
    const auto client = server.Client();
    const auto part = client->Get("/part");
    ASSERT_TRUE(part) << httplib::to_string(part.error());
    EXPECT_EQ(part->body, content.substr(12345, 50000));

    std::string received;
    const auto cut = client->Get("/cut", [&](const char* data, std::size_t length) {
        received.append(data, length);
        return true;
    });
    EXPECT_FALSE(cut);
    EXPECT_EQ(received, content.substr(12345, 50000));
    const auto again = client->Get("/part");
    ASSERT_TRUE(again) << "a new connection is served: " << httplib::to_string(again.error());
}

// A client that reads a megabyte of a file, half-closes and then closes with
// the rest unread costs its connection only: the next write fails with EPIPE,
// which must not become SIGPIPE, and an honest client is served whole.
TEST(HttpServerTest, AClientThatClosesWithAFileUnreadCostsOnlyItsConnection) {
    testing_support::ScopedDirectory folder("http-server");
    const std::string content(64 * 1024 * 1024, 'p');
    testing_support::WriteTextFile(folder / "package.zip", content);
    RunningServer server([&](const RequestPointer&) {
        HttpAnswer answer;
        answer.file = HttpAnswer::FileRange{folder / "package.zip", 0, content.size()};
        return answer;
    });

    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(socket, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    SSL_set_fd(ssl.get(), socket);
    ASSERT_EQ(SSL_connect(ssl.get()), 1);
    const std::string request = "GET /update/package.zip HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_GT(SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())), 0);
    std::vector<char> piece(64 * 1024);
    for (std::size_t read = 0; read < 1024 * 1024;) {
        const int got = SSL_read(ssl.get(), piece.data(), static_cast<int>(piece.size()));
        ASSERT_GT(got, 0);
        read += static_cast<std::size_t>(got);
    }
    ::shutdown(socket, SHUT_WR);
    ::close(socket);

    ASSERT_EQ(server.Logged(1).at(0), "/update/package.zip 200")
        << "the cut answer is logged once its connection has failed";
    std::size_t received = 0;
    const auto whole = server.Client()->Get("/update/package.zip", [&](const char*, std::size_t n) {
        received += n;
        return true;
    });
    ASSERT_TRUE(whole) << httplib::to_string(whole.error());
    EXPECT_EQ(received, content.size());
}

// The address the server names for a request on a connection from source
// (a loopback address), which sends prelude before the TLS handshake and
// headers with its request, asking the server to close after its answer;
// "no answer" when it gets none, "not closed" when the server does not
// close within ten seconds.
// SIGPIPE held back on this thread while the object lives: a client of the
// test may write to a connection the server has ended, and must see EPIPE,
// not end the test. (Not ignored for the process: the server in it must not
// rely on that.) A SIGPIPE raised meanwhile is taken before it goes.
class ClientPipeSignalHeld {
public:
    ClientPipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    }
    ~ClientPipeSignalHeld() {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    ClientPipeSignalHeld(const ClientPipeSignalHeld&) = delete;
    ClientPipeSignalHeld& operator=(const ClientPipeSignalHeld&) = delete;

private:
    sigset_t pipe_{};
    sigset_t before_{};
};

std::string RemoteSeen(int port, const char* source, const std::string& prelude,
                       const std::string& headers) {
    const ClientPipeSignalHeld held;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    const timeval patience{10, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
    std::string answer;
    int got = 0;
    if (::bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0 &&
        ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::send(socket, prelude.data(), prelude.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(prelude.size())) {
        SSL_set_fd(ssl.get(), socket);
        const std::string request =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers + "\r\n";
        if (SSL_connect(ssl.get()) == 1 &&
            SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) > 0) {
            char piece[4096];
            while ((got = SSL_read(ssl.get(), piece, sizeof(piece))) > 0) {
                answer.append(piece, static_cast<std::size_t>(got));
            }
        }
    }
    ::close(socket);
    const auto body = answer.find("\r\n\r\n");
    if (body == std::string::npos) {
        return "no answer";
    }
    return got < 0 && errno == EAGAIN ? "not closed" : answer.substr(body + 4);
}

// Behind a load balancer the client is who it says, and only there: the
// PROXY protocol's header (either version) or X-Forwarded-For from a
// trusted peer; from any other peer the header is no TLS, and
// X-Forwarded-For is ignored.
TEST(HttpServerTest, OnlyATrustedProxyNamesTheClient) {
    update_service::HttpServerOptions options;
    options.trustedProxies = {*update_service::Network::Parse("127.0.0.1/32")};
    RunningServer server(
        [](const RequestPointer& request) { return HttpAnswer::Text(200, request->remote); },
        options);
    const std::string v2 = std::string("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0c", 16) +
                           std::string("\xc6\x33\x64\x05\x7f\x00\x00\x01\x30\x39\x01\xbb", 12);
    const struct {
        const char* story;
        const char* source;
        std::string prelude;
        std::string headers;
        const char* remote;
    } cases[] = {
        {"a trusted proxy, PROXY version 1", "127.0.0.1",
         "PROXY TCP4 203.0.113.9 127.0.0.1 5555 443\r\n", "", "203.0.113.9"},
        {"a trusted proxy, PROXY version 2", "127.0.0.1", v2, "", "198.51.100.5"},
        {"a trusted proxy, PROXY with the client's own X-Forwarded-For", "127.0.0.1",
         "PROXY TCP4 203.0.113.9 127.0.0.1 5555 443\r\n", "X-Forwarded-For: 192.0.2.1\r\n",
         "203.0.113.9"},
        {"a trusted proxy, X-Forwarded-For", "127.0.0.1", "",
         "X-Forwarded-For: 192.0.2.1, 198.51.100.4\r\n", "198.51.100.4"},
        {"a trusted proxy, X-Forwarded-For twice", "127.0.0.1", "",
         "X-Forwarded-For: 192.0.2.1\r\nX-Forwarded-For: 198.51.100.4, 127.0.0.1\r\n",
         "198.51.100.4"},
        {"a trusted proxy, nothing said", "127.0.0.1", "", "", "127.0.0.1"},
        {"a trusted proxy, a bad PROXY header", "127.0.0.1", "PROXY TCP4 nobody\r\n", "",
         "no answer"},
        {"another peer, X-Forwarded-For", "127.0.0.2", "", "X-Forwarded-For: 198.51.100.4\r\n",
         "127.0.0.2"},
        {"another peer, PROXY", "127.0.0.2", "PROXY TCP4 203.0.113.9 127.0.0.1 5555 443\r\n", "",
         "no answer"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RemoteSeen(server.port(), c.source, c.prelude, c.headers), c.remote) << c.story;
    }
}

// Waiting answers: for a time, and until a file exists.
TEST(HttpServerTest, AnswersThatWaitComeAfterTheirWait) {
    testing_support::ScopedDirectory folder("http-server");
    const std::string released = folder / "released";
    std::promise<void> arrived;
    RunningServer server([&](const RequestPointer& request) {
        HttpAnswer answer;
        if (request->path == "/delay") {
            answer.wait = std::chrono::milliseconds(300);
            answer.next = [] { return HttpAnswer::Text(200, "waited"); };
        } else {
            arrived.set_value();
            answer.waitForFile = released;
            answer.next = [released] {
                return HttpAnswer::Text(
                    200, std::filesystem::exists(released) ? "after the file" : "before it");
            };
        }
        return answer;
    });
    const auto started = std::chrono::steady_clock::now();
    const auto delayed = server.Client()->Get("/delay");
    ASSERT_TRUE(delayed);
    EXPECT_EQ(delayed->body, "waited");
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));

    auto held = std::async(std::launch::async, [&] { return server.Client()->Get("/hold"); });
    arrived.get_future().wait();
    testing_support::WriteTextFile(released, "");
    const auto answer = held.get();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "after the file");
}

// Work that may block runs on the workers while other requests go on; what
// the workers cannot take at once is answered 503 at once.
TEST(HttpServerTest, BlockingWorkBeyondTheWorkersIsRefusedAtOnce) {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    update_service::HttpServerOptions options;
    options.workers = 1;
    options.maxWaitingWork = 1;
    RunningServer server(
        [&](const RequestPointer& request) {
            if (request->path == "/fast") {
                return HttpAnswer::Text(200, "fast");
            }
            HttpAnswer answer;
            answer.blocks = true;
            answer.next = [&started, released] {
                started.set_value();
                released.wait();
                return HttpAnswer::Text(200, "done");
            };
            return answer;
        },
        options);
    auto blocked = std::async(std::launch::async, [&] { return server.Client()->Get("/store"); });
    started.get_future().wait();

    const auto refused = server.Client()->Get("/store");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->get_header_value("Retry-After"), "1");
    const auto fast = server.Client()->Get("/fast");
    ASSERT_TRUE(fast);
    EXPECT_EQ(fast->body, "fast") << "a blocked worker holds no connection's thread";

    release.set_value();
    const auto done = blocked.get();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->body, "done");
}

// Beyond the connections it may serve, a request is answered 503 at once;
// once a connection ends, a new one is served again.
TEST(HttpServerTest, ConnectionsBeyondTheLimitAreAnswered503) {
    update_service::HttpServerOptions options;
    options.maxConnections = 2;
    RunningServer server([](const RequestPointer&) { return HttpAnswer::Text(200, "served"); },
                         options);
    const auto first = server.Client();
    auto second = server.Client();
    ASSERT_EQ(first->Get("/")->status, 200);
    ASSERT_EQ(second->Get("/")->status, 200);

    const auto third = server.Client();
    const auto refused = third->Get("/");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(refused->get_header_value("Retry-After"), "1");
    EXPECT_EQ(refused->get_header_value("Connection"), "close");

    second.reset();  // its connection ends
    int status = 0;
    for (int attempt = 0; attempt < 500 && status != 200; ++attempt) {
        const auto answer = third->Get("/");
        status = answer ? answer->status : 0;
        if (status != 200) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_EQ(status, 200);
    EXPECT_EQ(first->Get("/")->status, 200);
}

size_t Collect(char* data, size_t size, size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// A client that asks before it sends its body is told to go on; a body
// longer than the server takes is answered 413.
TEST(HttpServerTest, ExpectContinueAndBodiesTooLong) {
    update_service::HttpServerOptions options;
    options.maxBodyBytes = 4096;
    RunningServer server(
        [](const RequestPointer& request) {
            return HttpAnswer::Text(200, std::to_string(request->body.size()));
        },
        options);
    const auto post = [&](std::size_t bytes) {
        std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(),
                                                                 curl_easy_cleanup);
        const std::string body(bytes, 'x');
        std::string answer;
        curl_slist* headers = curl_slist_append(nullptr, "Expect: 100-continue");
        const std::string url = server.Url("/post");
        const std::string ca = testing_support::TestCertificatePath("ca.pem");
        curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
        curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
        // Without a 100 Continue the request waits all this, and fails.
        curl_easy_setopt(curl.get(), CURLOPT_EXPECT_100_TIMEOUT_MS, 60000L);
        curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
        const CURLcode result = curl_easy_perform(curl.get());
        curl_slist_free_all(headers);
        long status = 0;
        curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
        return std::make_pair(result == CURLE_OK ? status : -1L, answer);
    };
    EXPECT_EQ(post(3000), std::make_pair(200L, std::string("3000")));
    EXPECT_EQ(post(4096), std::make_pair(200L, std::string("4096")));
    EXPECT_EQ(post(5000).first, 413);
}

// A second server on a port in use fails to bind and says so.
TEST(HttpServerTest, APortInUseIsNamed) {
    RunningServer first([](const RequestPointer&) { return HttpAnswer::Text(200, ""); });
    update_service::HttpServerOptions options;
    options.certificate = testing_support::TestCertificatePath("server.pem");
    options.key = testing_support::TestCertificatePath("server.key");
    options.host = "127.0.0.1";
    options.port = first.port();
    update_service::HttpServer second(
        options, [](const RequestPointer&) { return HttpAnswer::Text(200, ""); },
        [](const HttpRequest&, const HttpAnswer&, std::uint64_t, std::chrono::duration<double>) {});
    const auto problem = second.Bind();
    ASSERT_TRUE(problem);
    EXPECT_EQ(*problem,
              "cannot listen on 127.0.0.1:" + std::to_string(options.port) + " (is it in use?)");
    options.key = testing_support::TestCertificatePath("missing.key");
    update_service::HttpServer third(
        options, [](const RequestPointer&) { return HttpAnswer::Text(200, ""); },
        [](const HttpRequest&, const HttpAnswer&, std::uint64_t, std::chrono::duration<double>) {});
    ASSERT_TRUE(third.Bind());
    EXPECT_EQ(third.Bind()->rfind("cannot load the certificate or key", 0), 0u);
}

// Polls until done holds, for up to 30 s; whether it came to hold.
template <typename Done>
bool Eventually(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A stop takes no new connection and answers what comes on a kept one 503,
// while the answers already under way leave whole.
TEST(HttpServerTest, AStopLetsTheAnswersUnderWayLeaveAndRefusesTheRest) {
    std::atomic<int> started{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    RunningServer server([&](const RequestPointer& request) {
        if (request->path == "/fast") {
            return HttpAnswer::Text(200, "fast");
        }
        HttpAnswer answer;
        answer.blocks = true;
        answer.next = [&started, released] {
            ++started;
            released.wait();
            return HttpAnswer::Text(200, "written");
        };
        return answer;
    });
    const auto kept = server.Client();
    ASSERT_TRUE(kept->Get("/fast"));
    std::vector<std::future<httplib::Result>> reports;
    for (int i = 0; i < 3; ++i) {
        reports.push_back(std::async(std::launch::async, [&server] {
            return server.Client()->Post("/report", "report", "text/plain");
        }));
    }
    ASSERT_TRUE(Eventually([&] { return started == 3; }));

    std::thread stopper([&server] { server.StopAndWait(); });
    ASSERT_TRUE(Eventually([&] { return !server.Client()->Get("/fast"); }))
        << "a new connection is still taken";
    const auto late = kept->Get("/fast");
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 503);
    EXPECT_EQ(late->get_header_value("Retry-After"), "1");

    release.set_value();
    for (auto& report : reports) {
        const auto answer = report.get();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "written");
    }
    stopper.join();
}

// Past its deadline a stop ends serving, but its Run returns only once the
// workers' work has ended: nothing the server runs outlives its caller's
// objects.
TEST(HttpServerTest, AStopWaitsForTheWorkersPastItsDeadline) {
    std::atomic<bool> started{false};
    std::atomic<bool> runReturned{false};
    std::atomic<bool> workSawRunReturned{true};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    update_service::HttpServerOptions options;
    options.drainTime = std::chrono::milliseconds(0);
    std::future<httplib::Result> cut;
    {
        RunningServer server(
            [&](const RequestPointer&) {
                HttpAnswer answer;
                answer.blocks = true;
                answer.next = [&, released] {
                    started = true;
                    released.wait();
                    // Time enough for a Run that does not wait to return.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    workSawRunReturned = runReturned.load();
                    return HttpAnswer::Text(200, "late");
                };
                return answer;
            },
            options);
        cut = std::async(std::launch::async,
                         [&server] { return server.Client()->Post("/report", "r", "text/plain"); });
        ASSERT_TRUE(Eventually([&] { return started.load(); }));
        std::thread stopper([&] {
            server.StopAndWait();
            runReturned = true;
        });
        ASSERT_TRUE(Eventually([&] { return !server.Client()->Get("/fast"); }));
        release.set_value();
        stopper.join();
    }
    EXPECT_FALSE(workSawRunReturned) << "Run returned while a worker still ran";
    const auto answer = cut.get();
    EXPECT_FALSE(answer && answer->status == 200) << "an answer left after the deadline";
}

}  // namespace
