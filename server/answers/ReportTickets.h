#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct evp_mac_ctx_st;

namespace update_service {

// The tickets that signed answers hand out, one per answer that offers a
// release: a report about the release must bring one, so that a report
// cannot be made up, and the store takes each ticket once, so that a report
// cannot be counted twice. A ticket is its time, a random part and a MAC
// over both and the release, with a secret that every instance holding the
// same online key derives alike: any instance checks any ticket without
// asking the others.
class ReportTickets {
public:
    // A ticket holds for a day after it was handed out.
    static constexpr std::int64_t kValidSeconds = 24 * 60 * 60;

    explicit ReportTickets(const std::string& secret);

    // A new ticket for the release, made at now; empty when no random
    // number could be drawn.
    std::string Issue(const std::string& release, std::int64_t now) const;

    // Whether ticket is one of ours, for the release and still valid at now.
    bool Check(const std::string& ticket, const std::string& release, std::int64_t now) const;

private:
    std::string Mac(const std::string& release, const std::string& issuedAndRandom) const;

    // Keyed once: each MAC starts from a copy, and the copies, read by any
    // thread, leave it as it is.
    std::shared_ptr<const evp_mac_ctx_st> keyed_;
};

}  // namespace update_service
