#include "server/http/AddressQuota.h"

namespace update_service {

void AddressQuota::Roll(std::int64_t now) {
    const std::int64_t hour = now / kHour;
    if (hour != hour_ || taken_.size() >= kMaxAddresses) {
        taken_.clear();
        hour_ = hour;
    }
}

bool AddressQuota::Take(const std::string& address, std::int64_t now, std::int64_t* retryAfter) {
    std::lock_guard<std::mutex> lock(mutex_);
    Roll(now);
    long& taken = taken_[address];
    if (taken >= perHour_) {
        *retryAfter = (hour_ + 1) * kHour - now;
        return false;
    }
    ++taken;
    return true;
}

bool AddressQuota::Exhausted(const std::string& address, std::int64_t now,
                             std::int64_t* retryAfter) {
    std::lock_guard<std::mutex> lock(mutex_);
    Roll(now);
    const auto found = taken_.find(address);
    if (found == taken_.end() || found->second < perHour_) {
        return false;
    }
    *retryAfter = (hour_ + 1) * kHour - now;
    return true;
}

}  // namespace update_service
