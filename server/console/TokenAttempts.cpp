#include "server/console/TokenAttempts.h"

#include "server/http/ClientAddress.h"

namespace update_service {

bool TokenAttempts::MayTry(const std::string& client, std::int64_t now, std::int64_t* retryAfter) {
    const std::string address = BoundKey(client);
    if (!local_.MayTry(address, now, retryAfter)) {
        return false;
    }
    std::string problem;
    const auto times =
        store_.FailedTokensSince(address, now - FailedAttempts::kWindowSeconds, problem);
    if (!problem.empty() || times.size() < perWindow_) {
        return true;
    }
    // Below the limit again once all but perWindow_ - 1 of them are old.
    *retryAfter = times[times.size() - perWindow_] + FailedAttempts::kWindowSeconds - now;
    return false;
}

void TokenAttempts::Failed(const std::string& client, std::int64_t now) {
    const std::string address = BoundKey(client);
    local_.Failed(address, now);
    std::string problem;  // out of reach: the count in memory holds meanwhile
    store_.AddFailedToken(address, now, now - FailedAttempts::kWindowSeconds, problem);
}

}  // namespace update_service
