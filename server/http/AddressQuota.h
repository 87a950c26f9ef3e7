#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace update_service {

// How many requests of a kind (outcome reports) each source address may
// send in an hour, so that one address cannot fill the store or drive a
// halt alone. Safe from any number of request threads.
class AddressQuota {
public:
    explicit AddressQuota(long perHour, std::size_t maxAddresses = 1 << 20)
        : perHour_(perHour), maxAddresses_(maxAddresses) {}

    // Whether a request from client's address at now (seconds since 1970)
    // is taken, an IPv6 client counted by its /64; when not, *retryAfter
    // gets the seconds until the next hour.
    bool Take(const std::string& client, std::int64_t now, std::int64_t* retryAfter);

private:
    static constexpr std::int64_t kHour = 3600;
    struct Count {
        long taken = 0;
        std::list<std::string>::iterator recent;  // its place in recent_
    };
    // Starts the counts anew in a new hour; the mutex is held.
    void Roll(std::int64_t now);

    const long perHour_;
    // The addresses counted at most; past them the one heard from longest
    // ago is forgotten. An address that sends keeps its count: to make the
    // quota forget it, a sender would need this many other addresses.
    const std::size_t maxAddresses_;
    std::mutex mutex_;
    std::int64_t hour_ = -1;  // the hour counted, as now / kHour
    std::unordered_map<std::string, Count> taken_;
    std::list<std::string> recent_;  // the addresses, the latest heard from first
};

}  // namespace update_service
