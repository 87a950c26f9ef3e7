/*
 * One thread alternates a pause of about half a second with a round against the store, until
 * stopping_ is set. A round flushes offers, then refreshes halts; its result goes to contact_ and,
 * when it differs from the round before, to the log. The destructor joins the thread before its
 * last flush, so the two never overlap.
 */
#include "server/main/StoreWatcher.h"

#include <chrono>
#include <string>
#include <vector>

namespace update_service {

namespace {

// Another instance's halt is in force here within this, and a bit.
constexpr auto kLook = std::chrono::milliseconds(500);
constexpr auto kStep = std::chrono::milliseconds(50);

}  // namespace

StoreWatcher::StoreWatcher(LiveService& service, ServiceLog& log, StoreContact& contact)
    : service_(service), log_(log), contact_(contact), thread_([this] { Watch(); }) {}

StoreWatcher::~StoreWatcher() {
    stopping_ = true;
    thread_.join();
    std::string problem;
    service_.FlushOffers(Now(), problem);
}

bool StoreWatcher::Meet(std::string& problem) {
    std::vector<std::string> taken;
    // Halts are refreshed only after a successful flush; the lines in taken are logged even when
    // the refresh fails.
    const bool met = service_.FlushOffers(Now(), problem) && service_.RefreshHalts(problem, &taken);
    for (const std::string& line : taken) {
        log_.Event(line);
    }
    return met;
}

void StoreWatcher::Watch() {
    // Starts as true, so a store that answers from the first round logs nothing.
    bool reachable = true;
    while (!stopping_) {
        // Short steps, so that a stop does not wait a whole round.
        for (auto waited = kStep; waited <= kLook && !stopping_; waited += kStep) {
            std::this_thread::sleep_for(kStep);
        }
        std::string problem;
        contact_.Asking(StoreContact::Clock::now());
        const bool answered = Meet(problem);
        contact_.Answered(answered);
        if (answered != reachable) {
            log_.Event(answered ? "the outcome store is back"
                                : "the outcome store is out of reach: " + problem);
            reachable = answered;
        }
    }
}

}  // namespace update_service
