/*
 * Counts requests per address within a clock hour, keyed by BoundKey, under one mutex. A map holds
 * the counts and a list the order of last use; each Count points at its list node, so both change
 * together.
 */
#include "server/http/AddressQuota.h"

#include "server/http/ClientAddress.h"

namespace update_service {

void AddressQuota::Roll(std::int64_t now) {
    const std::int64_t hour = now / kHour;
    if (hour != hour_) {
        taken_.clear();
        recent_.clear();
        hour_ = hour;
    }
}

bool AddressQuota::Take(const std::string& client, std::int64_t now, std::int64_t* retryAfter) {
    const std::string address = BoundKey(client);
    std::lock_guard<std::mutex> lock(mutex_);
    Roll(now);
    auto found = taken_.find(address);
    if (found == taken_.end()) {
        if (taken_.size() >= maxAddresses_) {
            // Erase first: the map key is read from the list node that pop_back destroys.
            taken_.erase(recent_.back());
            recent_.pop_back();
        }
        recent_.push_front(address);
        found = taken_.emplace(address, Count{0, recent_.begin()}).first;
    } else {
        recent_.splice(recent_.begin(), recent_, found->second.recent);
    }
    // A refused request adds nothing to the count, yet has already moved its address to the front.
    if (found->second.taken >= perHour_) {
        *retryAfter = (hour_ + 1) * kHour - now;
        return false;
    }
    ++found->second.taken;
    return true;
}

}  // namespace update_service
