/*
 * Keeps a queue of failure times per address and refuses an address whose queue is full. MayTry
 * records nothing, so the count grows only when the caller reports a wrong attempt through Failed.
 * Addresses are keys exactly as passed in.
 */
#include "server/http/FailedAttempts.h"

#include <algorithm>

namespace update_service {

void FailedAttempts::Forget(std::deque<std::int64_t>& failures, std::int64_t now) const {
    // A failure at 1000 expires at 4600 exactly, so the wait MayTry reports is at least 1 second.
    while (!failures.empty() && failures.front() <= now - kWindowSeconds) {
        failures.pop_front();
    }
}

bool FailedAttempts::MayTry(const std::string& address, std::int64_t now,
                            std::int64_t* retryAfter) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = failures_.find(address);
    if (found == failures_.end()) {
        return true;
    }
    Forget(found->second, now);
    if (found->second.size() < perWindow_) {
        return true;
    }
    *retryAfter = found->second.front() + kWindowSeconds - now;
    return false;
}

void FailedAttempts::Failed(const std::string& address, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only a new address needs room, and it must be made before operator[] inserts the entry.
    if (failures_.find(address) == failures_.end()) {
        MakeRoom(now);
    }
    auto& failures = failures_[address];
    Forget(failures, now);
    failures.push_back(now);
    // Dropping the oldest keeps the newest perWindow_ times, which moves the end of the wait
    // later.
    if (failures.size() > perWindow_) {
        failures.pop_front();
    }
}

void FailedAttempts::MakeRoom(std::int64_t now) {
    if (failures_.size() < maxAddresses_) {
        return;
    }
    // Those with nothing in the window cost nothing to forget; else the
    // stalest goes. A scan, but only when the ceiling is reached.
    for (auto it = failures_.begin(); it != failures_.end();) {
        Forget(it->second, now);
        it = it->second.empty() ? failures_.erase(it) : std::next(it);
    }
    if (failures_.size() < maxAddresses_) {
        return;
    }
    // The sweep above removed the empty queues, so back() is valid on those left.
    const auto stalest = std::min_element(
        failures_.begin(), failures_.end(),
        [](const auto& a, const auto& b) { return a.second.back() < b.second.back(); });
    failures_.erase(stalest);
}

}  // namespace update_service
