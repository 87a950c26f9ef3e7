// The report tickets of signed answers, and the hourly bound of reports per
// address: what keeps one holder of autoupdate.ini from driving the counts.
#include "server/answers/ReportTickets.h"

#include <gtest/gtest.h>

#include <set>

#include "server/http/AddressQuota.h"

namespace {

constexpr std::int64_t kNow = 1765929600;
using update_service::ReportTickets;

// A ticket holds for its release, for a day, and only as issued; another
// service's secret, a changed part or something else are refused.
TEST(ReportTicketsTest, ATicketHoldsForItsReleaseForADay) {
    const ReportTickets tickets(std::string(32, 's'));
    const std::string ticket = tickets.Issue("2.0.0", kNow);
    ASSERT_FALSE(ticket.empty());
    std::string changed = ticket;
    changed[changed.size() / 2] = changed[changed.size() / 2] == '0' ? '1' : '0';
    const struct {
        const char* name;
        std::string ticket;
        std::string release;
        std::int64_t at;
        bool holds;
    } cases[] = {
        {"as issued", ticket, "2.0.0", kNow, true},
        {"a day later", ticket, "2.0.0", kNow + ReportTickets::kValidSeconds, true},
        {"past its day", ticket, "2.0.0", kNow + ReportTickets::kValidSeconds + 1, false},
        {"before it was issued, within the clocks' skew", ticket, "2.0.0", kNow - 30, true},
        {"long before it was issued", ticket, "2.0.0", kNow - 3600, false},
        {"for another release", ticket, "2.0.1", kNow, false},
        {"changed", changed, "2.0.0", kNow, false},
        {"another service's", ReportTickets(std::string(32, 'o')).Issue("2.0.0", kNow), "2.0.0",
         kNow, false},
        {"none", "", "2.0.0", kNow, false},
        {"not a ticket", "a-b-c", "2.0.0", kNow, false},
        {"a time too long", std::string(40, '9') + "-ab-cd", "2.0.0", kNow, false},
        {"a time past 64 bits", std::string(19, '9') + "-ab-cd", "2.0.0", kNow, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tickets.Check(c.ticket, c.release, c.at), c.holds) << c.name;
    }
}

TEST(ReportTicketsTest, EachAnswerGetsATicketOfItsOwn) {
    const ReportTickets tickets(std::string(32, 's'));
    std::set<std::string> issued;
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(issued.insert(tickets.Issue("2.0.0", kNow)).second);
    }
}

// An address gets its bound per hour, then 429 until the next hour; other
// addresses are not held by it.
TEST(AddressQuotaTest, AnAddressGetsItsBoundPerHour) {
    update_service::AddressQuota quota(3);
    const std::int64_t hour = kNow - kNow % 3600;
    std::int64_t retryAfter = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(quota.Take("10.0.0.1", hour + 10, &retryAfter)) << i;
    }
    EXPECT_FALSE(quota.Take("10.0.0.1", hour + 10, &retryAfter));
    EXPECT_EQ(retryAfter, 3590);
    EXPECT_TRUE(quota.Take("10.0.0.2", hour + 20, &retryAfter)) << "another address";
    EXPECT_TRUE(quota.Take("10.0.0.1", hour + 3600, &retryAfter)) << "the next hour";
}

// At its ceiling the quota forgets the address heard from longest ago, not
// everyone: a sender that keeps sending keeps its count, however many other
// addresses come and go.
TEST(AddressQuotaTest, ManyAddressesDoNotResetASendersCount) {
    update_service::AddressQuota quota(3, 100);
    const std::int64_t hour = kNow - kNow % 3600;
    std::int64_t retryAfter = 0;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(quota.Take("10.0.0.1", hour + 10, &retryAfter));
    }
    for (int i = 0; i < 10000; ++i) {
        quota.Take("10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256), hour + 20,
                   &retryAfter);
        if (i % 50 == 0) {
            EXPECT_FALSE(quota.Take("10.0.0.1", hour + 20, &retryAfter)) << i;
        }
    }
    EXPECT_TRUE(quota.Take("10.1.0.0", hour + 30, &retryAfter)) << "forgotten long ago";
}

}  // namespace
