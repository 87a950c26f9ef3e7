#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace update_service {

// The failed attempts at a token (the status token's bearer, a console
// sign-in) per source address over the last hour, one limiter for every
// door a token opens: past the limit, an address may not try again until
// its oldest failure of the hour is an hour old. The window slides, so no
// clock hour hands out a fresh set of guesses. Safe from any number of
// request threads.
class FailedAttempts {
public:
    static constexpr std::int64_t kWindowSeconds = 3600;

    explicit FailedAttempts(std::size_t perWindow, std::size_t maxAddresses = 1 << 16)
        : perWindow_(perWindow), maxAddresses_(maxAddresses) {}

    // Whether address may try at now (seconds since 1970); when not,
    // *retryAfter gets the seconds until it may.
    bool MayTry(const std::string& address, std::int64_t now, std::int64_t* retryAfter);
    // A failed attempt from address at now.
    void Failed(const std::string& address, std::int64_t now);

private:
    // Drops the failures of address older than the window; the mutex is
    // held.
    void Forget(std::deque<std::int64_t>& failures, std::int64_t now) const;
    // At the ceiling, drops the address whose last failure is the oldest:
    // a guesser's own, fresh counter is the last to go. The mutex is held.
    void MakeRoom(std::int64_t now);

    const std::size_t perWindow_;
    const std::size_t maxAddresses_;
    std::mutex mutex_;
    // Each address's failures in the window, oldest first, at most perWindow_.
    std::unordered_map<std::string, std::deque<std::int64_t>> failures_;
};

}  // namespace update_service
