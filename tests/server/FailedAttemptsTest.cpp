#include "server/http/FailedAttempts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using update_service::FailedAttempts;

// Fifty minutes into a clock hour.
constexpr std::int64_t kNow = 1765929600 + 3000;
constexpr std::int64_t kHour = FailedAttempts::kWindowSeconds;

// Ten failures in an hour keep an address out until the first of them is an
// hour old: no clock hour hands out ten more, and others may go on trying.
TEST(FailedAttemptsTest, TheWindowSlidesFromEachFailure) {
    FailedAttempts attempts(10);
    std::int64_t retryAfter = 0;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(attempts.MayTry("192.0.2.1", kNow + i * 60, &retryAfter)) << i;
        attempts.Failed("192.0.2.1", kNow + i * 60);
    }
    EXPECT_FALSE(attempts.MayTry("192.0.2.1", kNow + 599, &retryAfter));
    EXPECT_EQ(retryAfter, kHour - 599);
    EXPECT_TRUE(attempts.MayTry("192.0.2.2", kNow + 599, &retryAfter)) << "another address";
    // At the turn of a clock hour nothing changes.
    const std::int64_t nextClockHour = (kNow / kHour + 1) * kHour;
    EXPECT_FALSE(attempts.MayTry("192.0.2.1", nextClockHour, &retryAfter));
    // An hour after the first failure, one more try; failed, it waits again.
    ASSERT_TRUE(attempts.MayTry("192.0.2.1", kNow + kHour, &retryAfter));
    attempts.Failed("192.0.2.1", kNow + kHour);
    EXPECT_FALSE(attempts.MayTry("192.0.2.1", kNow + kHour + 1, &retryAfter));
    EXPECT_EQ(retryAfter, 59);
    EXPECT_TRUE(attempts.MayTry("192.0.2.1", kNow + 2 * kHour + 600, &retryAfter));
}

// At its ceiling of addresses the limiter forgets the stalest: many other
// addresses cannot make it forget a guesser's fresh failures.
TEST(FailedAttemptsTest, ManyAddressesDoNotResetAGuessersCount) {
    FailedAttempts attempts(3, 8);
    std::int64_t retryAfter = 0;
    for (int i = 0; i < 3; ++i) {
        attempts.Failed("198.51.100.7", kNow + 100);
    }
    for (int i = 0; i < 1000; ++i) {
        attempts.Failed("203.0.113." + std::to_string(i % 250) + "/" + std::to_string(i),
                        kNow + i % 100);
    }
    EXPECT_FALSE(attempts.MayTry("198.51.100.7", kNow + 200, &retryAfter));
    // Failures outside the window go first, whatever their number.
    for (int i = 0; i < 8; ++i) {
        attempts.Failed("2001:db8::" + std::to_string(i), kNow + 2 * kHour);
    }
    EXPECT_TRUE(attempts.MayTry("198.51.100.7", kNow + 2 * kHour, &retryAfter));
}

}  // namespace
