#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// An HTTP proxy on 127.0.0.1 that knows only CONNECT: it records the target
// of each tunnel and relays its bytes both ways, so that a test can see that
// a client went through it.
class ConnectProxy {
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // "127.0.0.1:PORT", as proxy settings name it.
    std::string Address() const;
    // The host:port of every tunnel asked for so far.
    std::vector<std::string> Targets() const;

private:
    void Accept();
    void Tunnel(std::intptr_t client);

    std::intptr_t listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    // Written by the acceptor and the tunnels, read by the test; guarded.
    mutable std::mutex mutex_;
    std::vector<std::string> targets_;
    std::vector<std::thread> tunnels_;
};

}  // namespace testing_support
