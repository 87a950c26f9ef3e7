#include "server/http/AddressQuota.h"

namespace update_service {

bool AddressQuota::Take(const std::string& address, std::int64_t now, std::int64_t* retryAfter) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::int64_t hour = now / kHour;
    if (hour != hour_ || taken_.size() >= kMaxAddresses) {
        taken_.clear();
        hour_ = hour;
    }
    long& taken = taken_[address];
    if (taken >= perHour_) {
        *retryAfter = (hour + 1) * kHour - now;
        return false;
    }
    ++taken;
    return true;
}

}  // namespace update_service
