#include "server/http/HttpServer.h"

#include "server/http/ClientAddress.h"
#include "server/http/DirectTlsWrite.h"
#include "server/http/ProxyProtocol.h"

#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace update_service {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr auto kHandshakeTime = std::chrono::seconds(30);
// How long a connection may sit between requests, or take to send one.
constexpr auto kIdleTime = std::chrono::seconds(60);
constexpr auto kWriteTime = std::chrono::seconds(60);
constexpr auto kLongestWaitForFile = std::chrono::seconds(120);
constexpr auto kFileLook = std::chrono::milliseconds(20);
constexpr auto kTenth = std::chrono::milliseconds(100);
// After a failed accept (out of file handles, say), before the next.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
constexpr auto kDrainLook = std::chrono::milliseconds(20);
constexpr std::size_t kFileChunkBytes = 256 * 1024;
// A file's bytes written on one connection before the others on its thread
// get a turn.
constexpr std::size_t kFileTurnBytes = 1024 * 1024;
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr char kForwardedFor[] = "X-Forwarded-For";
// After refusing a body it did not read, how long the server reads what the
// client still sends: in all, and since the last bytes came (nginx's
// lingering_time and lingering_timeout).
constexpr auto kLingerTime = std::chrono::seconds(30);
constexpr auto kLingerQuiet = std::chrono::seconds(5);
constexpr std::size_t kLingerReadBytes = 16 * 1024;

// A server holds a file handle per connection: as many as it may.
void RaiseFileHandleLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

std::string StatusLine(int status) {
    const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
}

std::string Hex(std::size_t value) {
    char text[24];
    std::snprintf(text, sizeof(text), "%zx", value);
    return text;
}

}  // namespace

std::string HttpRequest::Header(const char* name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? std::string() : std::string(found->value());
}

HttpAnswer HttpAnswer::Text(int status, std::string body, const char* type) {
    HttpAnswer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers.emplace_back("Content-Type", type);
    return answer;
}

struct HttpServer::State {
    State(HttpServerOptions options, Handler handler, Logger logger)
        : options(std::move(options)),
          handler(std::move(handler)),
          logger(std::move(logger)),
          workers(this->options.workers) {}

    void Accept();
    void Stop() {
        asio::post(io, [this] {
            if (stopping.exchange(true)) {
                return;
            }
            beast::error_code ignored;
            acceptor.close(ignored);
            if (onStop) {
                onStop();
            }
            Drain(std::chrono::steady_clock::now() + options.drainTime);
        });
    }
    // Ends serving once no answer is under way, or at the deadline.
    void Drain(std::chrono::steady_clock::time_point deadline) {
        if (answering == 0 || std::chrono::steady_clock::now() >= deadline) {
            io.stop();
            for (auto& context : more) {
                context->stop();
            }
            return;
        }
        drainLook.expires_after(kDrainLook);
        drainLook.async_wait([this, deadline](beast::error_code) { Drain(deadline); });
    }

    HttpServerOptions options;
    Handler handler;
    Logger logger;
    std::function<void()> onStop;  // set before Run
    // Counted by every connection's thread; each decision needs only its own
    // count to be right at that moment, hence atomics.
    std::atomic<std::size_t> connections{0};
    std::atomic<std::size_t> waitingWork{0};
    // Requests read and not yet answered; after a stop, none more.
    std::atomic<std::size_t> answering{0};
    std::atomic<bool> stopping{false};
    ssl::context tls{ssl::context::tls_server};
    // One more per further thread, each run by that thread alone, and the
    // connections dealt round them all: a connection's steps never queue
    // behind one lock that every thread takes. Made by Run;
    // destroyed after io, whose pending accept holds a socket of one.
    std::vector<std::unique_ptr<asio::io_context>> more;
    // Destroyed after what runs on it (the acceptor, and the workers, which
    // post back to it) and before what its connections use (the above).
    asio::io_context io;
    std::size_t nextContext = 0;  // the acceptor's handler alone counts
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptPause{io};
    asio::steady_timer drainLook{io};
    asio::signal_set stopSignals{io, SIGINT, SIGTERM};
    asio::thread_pool workers;
};

namespace {

// One connection: handshake, then request after request, each read, handled
// and answered by asynchronous steps on the connection's context, which one
// thread runs.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, HttpServer::State& state)
        : stream_(std::move(socket), state.tls), state_(state), timer_(stream_.get_executor()) {
        overloaded_ = ++state_.connections > state_.options.maxConnections;
    }
    ~Session() { --state_.connections; }

    void Start() {
        beast::error_code ignored;
        const auto address = Lowest().socket().remote_endpoint(ignored).address();
        // An IPv4 client of a dual-stack socket is named as IPv4.
        remote_ = (address.is_v6() && address.to_v6().is_v4_mapped()
                       ? asio::ip::address(
                             asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()))
                       : address)
                      .to_string();
        Lowest().expires_after(kHandshakeTime);
        if (InAny(state_.options.trustedProxies, remote_)) {
            return ReadProxyHeaderBytes();
        }
        Handshake(0);
    }

private:
    beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

    // A trusted proxy may begin with the PROXY protocol's header; what is
    // read beyond it belongs to the TLS handshake.
    void ReadProxyHeaderBytes() {
        const std::size_t had = proxyBytes_.size();
        proxyBytes_.resize(kLongestProxyHeader);
        Lowest().async_read_some(
            asio::buffer(proxyBytes_.data() + had, proxyBytes_.size() - had),
            [self = shared_from_this(), had](beast::error_code error, std::size_t read) {
                self->proxyBytes_.resize(had + read);
                if (error) {
                    return;
                }
                self->OnProxyHeaderBytes();
            });
    }

    void OnProxyHeaderBytes() {
        const ProxyHeader header = ReadProxyHeader(proxyBytes_.data(), proxyBytes_.size());
        switch (header.read) {
            case ProxyHeader::Read::NeedMore:
                return proxyBytes_.size() < kLongestProxyHeader ? ReadProxyHeaderBytes() : void();
            case ProxyHeader::Read::Bad:
                return;  // the connection ends
            case ProxyHeader::Read::None:
                return Handshake(0);
            case ProxyHeader::Read::Done:
                if (!header.source.empty()) {
                    remote_ = header.source;
                }
                return Handshake(header.length);
        }
    }

    // The TLS handshake, with what was read past the first skip bytes.
    void Handshake(std::size_t skip) {
        stream_.async_handshake(
            ssl::stream_base::server,
            asio::buffer(proxyBytes_.data() + std::min(skip, proxyBytes_.size()),
                         proxyBytes_.size() - std::min(skip, proxyBytes_.size())),
            [self = shared_from_this()](beast::error_code error, std::size_t) {
                self->proxyBytes_ = std::vector<std::uint8_t>();
                if (!error) {
                    self->ReadRequest();
                }
            });
    }

    void ReadRequest() {
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(state_.options.maxBodyBytes);
        Lowest().expires_after(kIdleTime);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code error, std::size_t) {
                                    self->OnHeader(error);
                                });
    }

    void OnHeader(beast::error_code error) {
        if (error == http::error::body_limit) {
            return OnRequest(error);  // the length it announced is too long
        }
        if (error) {
            return;  // closed, timed out, or not HTTP: the connection ends
        }
        if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
            out_ = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(out_),
                              [self = shared_from_this()](beast::error_code error, std::size_t) {
                                  if (!error) {
                                      self->ReadBody();
                                  }
                              });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code error, std::size_t) {
                             self->OnRequest(error);
                         });
    }

    void OnRequest(beast::error_code error) {
        if (error && error != http::error::body_limit) {
            return;
        }
        auto& message = parser_->get();
        auto request = std::make_shared<HttpRequest>();
        request->arrived = std::chrono::system_clock::now();
        request->method = std::string(message.method_string());
        const auto target = message.target();
        request->path = std::string(target.substr(0, target.find('?')));
        request->remote =
            ClientFromForwardedFor(ForwardedFor(message), remote_, state_.options.trustedProxies);
        // Read before the fields go: "Connection: close" is among them.
        keepAlive_ = message.keep_alive() && !overloaded_ && !state_.stopping;
        // The parser is made afresh for the next request: its fields can go.
        request->headers = std::move(static_cast<http::fields&>(message));
        request->body = std::move(message.body());
        request_ = request;
        ++state_.answering;
        if (state_.stopping) {
            return Send(Busy());
        }
        if (error) {
            keepAlive_ = false;  // the rest of the body is still on its way
            lingers_ = true;
            return Send(HttpAnswer::Text(413, "{\"code\":413}"));
        }
        if (overloaded_) {
            return Send(Busy());
        }
        Proceed([&] { return state_.handler(request); });
    }

    // Every X-Forwarded-For of the request, in order, as one list.
    static std::string ForwardedFor(const http::fields& fields) {
        std::string hops;
        const auto [first, last] = fields.equal_range(kForwardedFor);
        for (auto field = first; field != last; ++field) {
            hops += (hops.empty() ? "" : ",") + std::string(field->value());
        }
        return hops;
    }

    static HttpAnswer Busy() {
        HttpAnswer busy = HttpAnswer::Text(503, "{\"code\":503}");
        busy.headers.emplace_back("Retry-After", "1");
        busy.note = "busy";
        return busy;
    }

    // The answer that make gives, or the next step towards it; a handler
    // that throws is answered 500.
    template <typename Make>
    void Proceed(Make&& make) {
        HttpAnswer answer;
        try {
            answer = make();
        } catch (const std::exception& exception) {
            answer = HttpAnswer::Text(500, "{\"code\":500}");
            answer.note = std::string("failed: ") + exception.what();
        }
        if (!answer.next) {
            return Send(std::move(answer));
        }
        // Waiting is not idling: the client waits for the answer.
        Lowest().expires_never();
        if (answer.blocks) {
            return RunOnWorker(std::move(answer.next));
        }
        if (!answer.waitForFile.empty()) {
            return WaitForFile(answer.waitForFile, std::move(answer.next),
                               std::chrono::steady_clock::now() + kLongestWaitForFile);
        }
        timer_.expires_after(answer.wait);
        timer_.async_wait([self = shared_from_this(), next = std::move(answer.next)](
                              beast::error_code) { self->Proceed(next); });
    }

    void WaitForFile(const std::string& path, std::function<HttpAnswer()> next,
                     std::chrono::steady_clock::time_point deadline) {
        std::error_code error;
        if (std::filesystem::exists(path, error) || std::chrono::steady_clock::now() >= deadline) {
            return Proceed(next);
        }
        timer_.expires_after(kFileLook);
        timer_.async_wait([self = shared_from_this(), path, next = std::move(next), deadline](
                              beast::error_code) { self->WaitForFile(path, next, deadline); });
    }

    // Work that may block goes to the workers, unless too much already waits
    // for them: then the answer is 503 at once, not a place in a queue.
    void RunOnWorker(std::function<HttpAnswer()> next) {
        if (++state_.waitingWork > state_.options.maxWaitingWork) {
            --state_.waitingWork;
            return Send(Busy());
        }
        asio::post(state_.workers, [self = shared_from_this(), next = std::move(next)] {
            HttpAnswer answer;
            std::exception_ptr failure;
            try {
                // Work not begun by a stop waits for nothing: the client may
                // try again elsewhere.
                answer = self->state_.stopping ? Busy() : next();
            } catch (...) {
                failure = std::current_exception();
            }
            --self->state_.waitingWork;
            asio::post(self->stream_.get_executor(),
                       [self, answer = std::move(answer), failure]() mutable {
                           self->Proceed([&] {
                               if (failure) {
                                   std::rethrow_exception(failure);
                               }
                               return std::move(answer);
                           });
                       });
        });
    }

    void Send(HttpAnswer answer) {
        answer_ = std::move(answer);
        if (answer_.announced) {
            keepAlive_ = false;
        }
        sent_ = 0;
        toSend_ = answer_.file ? answer_.file->length : answer_.body.size();
        if (answer_.file) {
            file_.open(answer_.file->path, std::ios::binary);
            file_.seekg(static_cast<std::streamoff>(answer_.file->offset));
            if (!file_) {
                const std::string path = answer_.file->path;
                answer_ = HttpAnswer::Text(500, "{\"code\":500}");
                answer_.note = "cannot read " + path;
                toSend_ = answer_.body.size();
            }
        }
        out_ = StatusLine(answer_.status);
        for (const auto& [name, value] : answer_.headers) {
            out_ += name + ": " + value + "\r\n";
        }
        out_ +=
            answer_.chunked
                ? "Transfer-Encoding: chunked\r\n"
                : "Content-Length: " + std::to_string(answer_.announced.value_or(toSend_)) + "\r\n";
        if (!keepAlive_) {
            out_ += "Connection: close\r\n";
        }
        out_ += "\r\n";
        // A short answer leaves in one piece with its head.
        if (!answer_.file && !answer_.chunked && answer_.bytesPerTenth == 0) {
            out_ += answer_.body;
            sent_ = toSend_;
        }
        Write();
    }

    // The next piece of the body after what was written, until all is sent.
    void Write() {
        Lowest().expires_after(kWriteTime);
        asio::async_write(stream_, asio::buffer(out_),
                          [self = shared_from_this()](beast::error_code error, std::size_t) {
                              if (error) {
                                  return self->Finish(false);
                              }
                              self->NextPiece();
                          });
    }

    void NextPiece() {
        if (answer_.file && !answer_.chunked && answer_.bytesPerTenth == 0 && sent_ < toSend_) {
            return SendFile();
        }
        if (sent_ == toSend_) {
            if (answer_.chunked && !finalChunkSent_) {
                finalChunkSent_ = true;
                out_ = "0\r\n\r\n";
                return Write();
            }
            return Finish(true);
        }
        std::size_t size = std::min<std::uint64_t>(kFileChunkBytes, toSend_ - sent_);
        if (answer_.bytesPerTenth != 0) {
            size = std::min(size, answer_.bytesPerTenth);
        }
        std::string piece;
        if (answer_.file) {
            piece.resize(size);
            file_.read(piece.data(), static_cast<std::streamsize>(size));
            if (static_cast<std::size_t>(file_.gcount()) != size) {
                return Finish(false);  // the file shrank under the answer
            }
        } else {
            piece = answer_.body.substr(sent_, size);
        }
        sent_ += size;
        out_ = answer_.chunked ? Hex(size) + "\r\n" + piece + "\r\n" : std::move(piece);
        if (answer_.bytesPerTenth == 0) {
            return Write();
        }
        timer_.expires_after(kTenth);
        timer_.async_wait([self = shared_from_this()](beast::error_code) { self->Write(); });
    }

    // The file's bytes, written by OpenSSL to the socket directly, a turn
    // at a time; when the socket is full, once it is writable again.
    void SendFile() {
        if (!direct_) {
            beast::error_code ignored;
            Lowest().expires_never();
            Lowest().socket().non_blocking(true, ignored);
            direct_.emplace(stream_.native_handle(), Lowest().socket().native_handle());
            if (!direct_->Ready()) {
                return EndFile(false);
            }
        }
        for (std::size_t turn = 0; turn < kFileTurnBytes;) {
            if (pieceAt_ == piece_.size()) {
                if (sent_ == toSend_) {
                    return EndFile(true);
                }
                piece_.resize(std::min<std::uint64_t>(kFileChunkBytes, toSend_ - sent_));
                file_.read(piece_.data(), static_cast<std::streamsize>(piece_.size()));
                if (static_cast<std::size_t>(file_.gcount()) != piece_.size()) {
                    return EndFile(false);  // the file shrank under the answer
                }
                sent_ += piece_.size();
                pieceAt_ = 0;
            }
            const long written = direct_->Write(piece_.data() + pieceAt_, piece_.size() - pieceAt_);
            if (written < 0) {
                return EndFile(false);
            }
            if (written == 0) {
                return WhenWritable();
            }
            pieceAt_ += static_cast<std::size_t>(written);
            turn += static_cast<std::size_t>(written);
        }
        asio::post(stream_.get_executor(), [self = shared_from_this()] { self->SendFile(); });
    }

    // A client that takes nothing for kWriteTime loses its connection.
    void WhenWritable() {
        timer_.expires_after(kWriteTime);
        timer_.async_wait([weak = weak_from_this()](beast::error_code error) {
            if (const auto self = weak.lock(); self && !error) {
                beast::error_code ignored;
                self->Lowest().socket().cancel(ignored);
            }
        });
        Lowest().socket().async_wait(tcp::socket::wait_write,
                                     [self = shared_from_this()](beast::error_code error) {
                                         self->timer_.cancel();
                                         if (error) {
                                             return self->EndFile(false);
                                         }
                                         self->SendFile();
                                     });
    }

    void EndFile(bool sent) {
        direct_.reset();
        piece_ = std::vector<char>();  // an idle connection holds no buffer
        pieceAt_ = 0;
        Finish(sent);
    }

    // Logs the answer, then reads the next request, or ends the connection:
    // at once when the answer was cut short or failed, else politely.
    void Finish(bool sent) {
        state_.logger(*request_, answer_, answer_.announced.value_or(toSend_),
                      std::chrono::system_clock::now() - request_->arrived);
        --state_.answering;
        file_ = std::ifstream();
        finalChunkSent_ = false;
        if (!sent || answer_.announced) {
            beast::error_code ignored;
            Lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
            return;
        }
        if (keepAlive_) {
            return ReadRequest();
        }
        if (lingers_) {
            return Linger();
        }
        Lowest().expires_after(kHandshakeTime);
        stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
    }

    // Closing a socket with the client's bytes unread resets the connection,
    // and the reset can overtake the answer: the client would see no 413.
    // So the server ends its side and drops what still comes, until the
    // client closes or sends for too long.
    void Linger() {
        beast::error_code ignored;
        Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        lingerBuffer_.resize(kLingerReadBytes);
        DropUntilClosed(std::chrono::steady_clock::now() + kLingerTime);
    }

    void DropUntilClosed(std::chrono::steady_clock::time_point until) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) {
            return;
        }
        Lowest().expires_after(std::min<std::chrono::steady_clock::duration>(left, kLingerQuiet));
        Lowest().async_read_some(
            asio::buffer(lingerBuffer_),
            [self = shared_from_this(), until](beast::error_code error, std::size_t) {
                if (!error) {
                    self->DropUntilClosed(until);
                }
            });
    }

    beast::ssl_stream<beast::tcp_stream> stream_;
    HttpServer::State& state_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string remote_;                    // the client's address, or the PROXY header's
    std::vector<std::uint8_t> proxyBytes_;  // read before the handshake
    std::shared_ptr<const HttpRequest> request_;
    bool overloaded_ = false;
    bool keepAlive_ = false;
    bool lingers_ = false;            // the answer refused a body still arriving
    std::vector<char> lingerBuffer_;  // what the client sends meanwhile, dropped
    HttpAnswer answer_;
    std::ifstream file_;
    std::optional<DirectTlsWrite> direct_;  // while a file's bytes go out
    std::vector<char> piece_;               // of the file, being written
    std::size_t pieceAt_ = 0;               // what of it was written
    std::uint64_t toSend_ = 0;
    std::uint64_t sent_ = 0;
    bool finalChunkSent_ = false;
    std::string out_;  // what is being written
};

}  // namespace

void HttpServer::State::Accept() {
    const std::size_t context = nextContext++ % (more.size() + 1);
    acceptor.async_accept(context == 0 ? io.get_executor() : more[context - 1]->get_executor(),
                          [this](beast::error_code error, tcp::socket socket) {
                              if (!acceptor.is_open()) {
                                  return;
                              }
                              if (error) {
                                  acceptPause.expires_after(kAcceptPause);
                                  acceptPause.async_wait([this](beast::error_code) { Accept(); });
                                  return;
                              }
                              // An answer goes out whole at once: without it a small answer written
                              // in two parts waits for the client's delayed acknowledgement, 40 ms.
                              beast::error_code ignored;
                              socket.set_option(tcp::no_delay(true), ignored);
                              std::make_shared<Session>(std::move(socket), *this)->Start();
                              Accept();
                          });
}

HttpServer::HttpServer(HttpServerOptions options, Handler handler, Logger logger)
    : state_(std::make_shared<State>(std::move(options), std::move(handler), std::move(logger))) {}

HttpServer::~HttpServer() {
    state_->workers.join();
}

std::optional<std::string> HttpServer::Bind() {
    State& state = *state_;
    beast::error_code error;
    state.tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                          ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                          ssl::context::no_tlsv1_1);
    state.tls.use_certificate_chain_file(state.options.certificate, error);
    if (!error) {
        state.tls.use_private_key_file(state.options.key, ssl::context::pem, error);
    }
    if (error) {
        return "cannot load the certificate or key: " + error.message();
    }
    RaiseFileHandleLimit();
    tcp::resolver resolver(state.io);
    const auto found =
        resolver.resolve(state.options.host, std::to_string(state.options.port), error);
    if (!error && !found.empty()) {
        const tcp::endpoint endpoint = *found.begin();
        // Without SO_REUSEPORT: a second copy on the same port fails instead
        // of sharing its requests.
        state.acceptor.open(endpoint.protocol(), error);
        if (!error) {
            state.acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        }
        if (!error) {
            state.acceptor.bind(endpoint, error);
        }
        if (!error) {
            state.acceptor.listen(asio::socket_base::max_listen_connections, error);
        }
    }
    if (error || found.empty()) {
        return "cannot listen on " + state.options.host + ":" + std::to_string(state.options.port) +
               " (is it in use?)";
    }
    return std::nullopt;
}

std::size_t HttpServer::WaitingWork() const {
    return state_->waitingWork;
}

int HttpServer::port() const {
    beast::error_code ignored;
    return state_->acceptor.local_endpoint(ignored).port();
}

void HttpServer::Run() {
    State& state = *state_;
    state.stopSignals.async_wait([&state](beast::error_code error, int) {
        if (!error) {
            state.Stop();
        }
    });
    const unsigned threads = state.options.ioThreads != 0
                                 ? state.options.ioThreads
                                 : std::max(1u, std::thread::hardware_concurrency());
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
    for (unsigned i = 1; i < threads; ++i) {
        state.more.push_back(std::make_unique<asio::io_context>(1));
        busy.push_back(asio::make_work_guard(*state.more.back()));
    }
    state.Accept();
    std::vector<std::thread> others;
    for (const auto& context : state.more) {
        others.emplace_back([&context] { context->run(); });
    }
    state.io.run();
    for (auto& thread : others) {
        thread.join();
    }
    // What still runs on a worker past the deadline ends with the store's
    // own bound; its answer is not sent.
    state.workers.join();
}

void HttpServer::Stop() {
    state_->Stop();
}

void HttpServer::OnStop(std::function<void()> stopping) {
    state_->onStop = std::move(stopping);
}

}  // namespace update_service
