/*
 * Listens on a loopback port and serves each client on a thread of its own. The acceptor thread
 * hands every accepted socket to `Tunnel`, which reads the request header, records the target,
 * connects to it, answers and then relays bytes until either side closes. The loops poll with
 * short timeouts so that they notice `stopping_`; the destructor sets it and joins the acceptor
 * before the tunnels. `mutex_` guards the targets, and the tunnel list while the acceptor runs.
 */
#include "support/ConnectProxy.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using socket_t = SOCKET;
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_t = int;
constexpr socket_t INVALID_SOCKET = -1;
#endif

#include <stdexcept>
#include <utility>

namespace testing_support {

namespace {

// A client that never sends the blank line is read no further than this.
constexpr std::size_t kMaxHeader = 8192;
// Bounds how long an idle loop goes without looking at `stopping_`.
constexpr int kPollMilliseconds = 100;

socket_t AsSocket(std::intptr_t value) {
    return static_cast<socket_t>(value);
}

void Close(socket_t socket) {
#ifdef _WIN32
    closesocket(socket);
#else
    close(socket);
#endif
}

// Whether socket can be read within milliseconds.
bool WaitReadable(socket_t socket, int milliseconds) {
    // Built anew on each call because `select` overwrites it. A connection closed by the peer also
    // counts as readable, and `recv` then returns 0.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket, &set);
    // Split into seconds and microseconds: 1500 ms becomes 1 and 500000.
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    return select(static_cast<int>(socket + 1), &set, nullptr, nullptr, &timeout) > 0;
}

bool Readable(socket_t socket) {
    return WaitReadable(socket, kPollMilliseconds);
}

bool SendAll(socket_t socket, const char* data, std::size_t size) {
    while (size > 0) {
        // `send` may take only part of the data, so the loop goes on with the rest.
        const auto sent = send(socket, data, static_cast<int>(size), 0);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

socket_t ConnectTo(const std::string& target) {
    // The last colon separates host and port: "localhost:443" gives "localhost" and "443".
    const auto colon = target.rfind(':');
    if (colon == std::string::npos) {
        return INVALID_SOCKET;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(target.substr(0, colon).c_str(), target.substr(colon + 1).c_str(), &hints,
                    &found) != 0) {
        return INVALID_SOCKET;
    }
    // Only the first address found is tried, an IPv4 one because of the hints.
    socket_t upstream = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (upstream != INVALID_SOCKET &&
        connect(upstream, found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
        Close(upstream);
        upstream = INVALID_SOCKET;
    }
    freeaddrinfo(found);
    return upstream;
}

}  // namespace

ConnectProxy::ConnectProxy() {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    const socket_t listener = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system choose a free one; `getsockname` then reads it
    // back for `Address`.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener == INVALID_SOCKET ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the test proxy cannot listen on 127.0.0.1");
    }
    listener_ = static_cast<std::intptr_t>(listener);
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses `listener_` at once.
    acceptor_ = std::thread([this] { Accept(); });
}

ConnectProxy::~ConnectProxy() {
    stopping_ = true;
    // After this join nothing adds to `tunnels_` or uses the listener. The tunnels are then joined
    // without holding `mutex_`, because one of them may still need it to record its target.
    acceptor_.join();
    Close(AsSocket(listener_));
    for (auto& tunnel : tunnels_) {
        tunnel.join();
    }
}

std::string ConnectProxy::Address() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> ConnectProxy::Targets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return targets_;
}

void ConnectProxy::Accept() {
    while (!stopping_) {
        // A bare `accept` would block until a client came and keep the destructor waiting.
        if (!Readable(AsSocket(listener_))) {
            continue;
        }
        const socket_t client = accept(AsSocket(listener_), nullptr, nullptr);
        if (client == INVALID_SOCKET) {
            continue;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // Finished threads stay in the list too, until the destructor joins them.
        tunnels_.emplace_back([this, client] { Tunnel(static_cast<std::intptr_t>(client)); });
    }
}

void ConnectProxy::Tunnel(std::intptr_t clientValue) {
    const socket_t client = AsSocket(clientValue);
    std::string header;
    char c = 0;
    while (header.size() < kMaxHeader && header.find("\r\n\r\n") == std::string::npos &&
           !stopping_) {
        if (!Readable(client)) {
            continue;
        }
        // Read one byte at a time so that whatever follows the blank line stays in the socket for
        // the relay.
        if (recv(client, &c, 1, 0) != 1) {
            break;
        }
        header += c;
    }
    std::string target;
    if (header.rfind("CONNECT ", 0) == 0) {
        // Takes the text between the first two spaces: in "CONNECT host:443 HTTP/1.1" the second
        // space is at 16, and 16 - 8 gives the eight characters "host:443". It is recorded before
        // connecting, so unreachable targets are listed too. The lock ends with this block, ahead
        // of the connect, which may take long.
        target = header.substr(8, header.find(' ', 8) - 8);
        std::lock_guard<std::mutex> lock(mutex_);
        targets_.push_back(target);
    }
    const socket_t upstream = target.empty() ? INVALID_SOCKET : ConnectTo(target);
    const std::string answer = upstream == INVALID_SOCKET
                                   ? "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"
                                   : "HTTP/1.1 200 Connection established\r\n\r\n";
    bool open = SendAll(client, answer.data(), answer.size()) && upstream != INVALID_SOCKET;
    char buffer[16384];
    while (open && !stopping_) {
        for (const auto& [from, to] : {std::pair{client, upstream}, std::pair{upstream, client}}) {
            // The zero timeout keeps an idle side from holding up the other. `open` is tested
            // again because the first direction may just have ended the tunnel.
            if (open && WaitReadable(from, 0)) {
                const auto read = recv(from, buffer, sizeof(buffer), 0);
                open = read > 0 && SendAll(to, buffer, static_cast<std::size_t>(read));
            }
        }
        if (open) {
            // Returns early when the client sends; data from upstream waits about a millisecond at
            // most. Without it an idle tunnel would spin.
            WaitReadable(client, 1);  // a short rest between rounds
        }
    }
    if (upstream != INVALID_SOCKET) {
        Close(upstream);
    }
    Close(client);
}

}  // namespace testing_support
