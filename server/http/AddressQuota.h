#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

namespace update_service {

// How many requests of a kind (outcome reports) each source address may
// send in an hour, so that one address cannot fill the store or drive a
// halt alone. Safe from any number of request threads.
class AddressQuota {
public:
    explicit AddressQuota(long perHour) : perHour_(perHour) {}

    // Whether a request from address at now (seconds since 1970) is taken;
    // when not, *retryAfter gets the seconds until the next hour.
    bool Take(const std::string& address, std::int64_t now, std::int64_t* retryAfter);
    // Whether the address took its whole quota of the hour of now, without
    // taking any; *retryAfter as Take's.
    bool Exhausted(const std::string& address, std::int64_t now, std::int64_t* retryAfter);

private:
    static constexpr std::int64_t kHour = 3600;
    // Starts the counts anew in a new hour, or when there are too many; the
    // mutex is held.
    void Roll(std::int64_t now);

    // The addresses of one hour kept at most; past them the hour starts
    // its counts anew rather than grow without bound.
    static constexpr std::size_t kMaxAddresses = 1 << 20;

    const long perHour_;
    std::mutex mutex_;
    std::int64_t hour_ = -1;  // the hour counted, as now / kHour
    std::unordered_map<std::string, long> taken_;
};

}  // namespace update_service
