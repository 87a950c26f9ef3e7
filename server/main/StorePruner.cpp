/*
 * A background thread runs a round of deletions at start and then hourly, sleeping in short
 * stretches so that a stop is noticed soon. Run keeps the schedule and the log; Round fixes both
 * cutoffs once and repeats the store's Prune until a step removes nothing. The destructor sets
 * stopping_, which both loops read, and joins.
 */
#include "server/main/StorePruner.h"

#include <chrono>

#include "server/console/ConsolePage.h"

namespace update_service {

namespace {

constexpr auto kRoundEvery = std::chrono::hours(1);
// Between two steps: the reports waiting for the store go first.
constexpr auto kBetweenSteps = std::chrono::milliseconds(20);
constexpr auto kStopLook = std::chrono::milliseconds(50);
constexpr std::int64_t kDay = 24 * kHour;

}  // namespace

StorePruner::StorePruner(OutcomeStore& store, ServiceLog& log, int keepReportsDays)
    : store_(store), log_(log), keepReportsDays_(keepReportsDays), thread_([this] { Run(); }) {}

StorePruner::~StorePruner() {
    stopping_ = true;
    thread_.join();
}

bool StorePruner::Round(std::int64_t now, std::size_t& removed, std::string& problem) {
    const std::int64_t reportsBefore = now - keepReportsDays_ * kDay;
    // Counted back from the start of the current hour: for a now of 7300, HourOf gives 7200.
    const std::int64_t hoursBefore = HourOf(now) - kChartHours * kHour;
    removed = 0;
    std::size_t step = 0;
    do {
        if (!store_.Prune(reportsBefore, hoursBefore, step, problem)) {
            return false;
        }
        removed += step;
        std::this_thread::sleep_for(kBetweenSteps);
    } while (step > 0 && !stopping_);
    return true;
}

void StorePruner::Run() {
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
        if (std::chrono::steady_clock::now() < next) {
            std::this_thread::sleep_for(kStopLook);
            continue;
        }
        // Counted from the planned time, not from the round's end, so that rounds do not drift;
        // moved before the round, so that a failed one also waits for the next slot.
        next += kRoundEvery;
        std::size_t removed = 0;
        std::string problem;
        if (!Round(Now(), removed, problem)) {
            log_.Event("pruning the outcome store failed, to be tried again in an hour: " +
                       problem);
        } else if (removed > 0) {
            log_.Event("pruned " + std::to_string(removed) +
                       " rows from the outcome store: reports and tickets older than " +
                       std::to_string(keepReportsDays_) + " days, hourly counts older than " +
                       std::to_string(kChartHours / 24) + " days");
        }
    }
}

}  // namespace update_service
