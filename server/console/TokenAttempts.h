#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/http/FailedAttempts.h"
#include "server/store/OutcomeStore.h"

namespace update_service {

// The wrong tokens per address over the last hour, as every instance on one
// store counts them, so that N instances do not allow N times the tries:
// kept in the store, and in memory too, which decides alone while the store
// is out of reach, so that no outage of it opens the doors. Safe from any
// number of request threads.
class TokenAttempts {
public:
    TokenAttempts(OutcomeStore& store, std::size_t perWindow)
        : store_(store), perWindow_(perWindow), local_(perWindow) {}

    // Whether a token from client's address (an IPv6 client counted by its
    // /64) may be tried at now; when not, *retryAfter gets the seconds until
    // it may.
    bool MayTry(const std::string& client, std::int64_t now, std::int64_t* retryAfter);
    // A wrong token from client's address at now.
    void Failed(const std::string& client, std::int64_t now);

private:
    OutcomeStore& store_;
    const std::size_t perWindow_;
    FailedAttempts local_;
};

}  // namespace update_service
