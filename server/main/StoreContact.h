#pragma once

#include <atomic>
#include <chrono>

namespace update_service {

// How the outcome store answered the store watcher's last round, for the
// readiness answer a load balancer asks for. The watcher's thread writes,
// any request's reads; each field is atomic on its own, and a probe that
// reads them a round apart errs for one probe at most.
class StoreContact {
public:
    using Clock = std::chrono::steady_clock;

    // Around each round with the store.
    void Asking(Clock::time_point now) {
        askedAt_ = now.time_since_epoch().count();
        asking_ = true;
    }
    void Answered(bool answered) {
        answered_ = answered;
        asking_ = false;
    }

    // The last round was answered, and no round has waited longer than
    // bound since.
    bool Ready(Clock::duration bound, Clock::time_point now) const {
        const Clock::time_point asked{Clock::duration(askedAt_.load())};
        return answered_ && !(asking_ && now - asked > bound);
    }

private:
    std::atomic<Clock::rep> askedAt_{0};
    std::atomic<bool> asking_{false};
    // The service does not start without a store that answered.
    std::atomic<bool> answered_{true};
};

}  // namespace update_service
