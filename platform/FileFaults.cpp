/*
 * Counts file changes and makes chosen ones fail, through shared atomics that the arming functions
 * set and Pass reads. Pass decides the fate of a change as a whole, and also loads the calling
 * thread's transient error, which TakeTransientFault then hands out try by try. The retry budget
 * and the flush switch are separate settings that Disarm leaves alone.
 */
#include "platform/FileFaults.h"

#include <atomic>
#include <cstdlib>

namespace platform::file_faults {

namespace {

// Armed by a test before the code under test runs; read by whichever thread
// changes a file, so the count is atomic.
std::atomic<std::uint64_t> count{0};
std::atomic<std::uint64_t> target{0};
std::atomic<std::uint64_t> secondTarget{0};
std::atomic<Action> action{Action::Fail};
std::atomic<std::uint64_t> transientTarget{0};
std::atomic<Transient> transientError{Transient::None};
std::atomic<int> transientTries{0};
// The fault of the change this thread is making, taken try by try.
thread_local Transient pendingError = Transient::None;
// Per thread, so that the tries of one change are not used up by another thread's changes.
thread_local int pendingTries = 0;

constexpr std::chrono::milliseconds kRetryBudget{30000};
std::atomic<std::chrono::milliseconds::rep> retryBudget{kRetryBudget.count()};
// What the run has waited so far, on every thread.
std::atomic<std::chrono::milliseconds::rep> retryWaited{0};

std::atomic<bool> flushesOn{true};

constexpr int kEndedByFault = 86;

}  // namespace

void Arm(std::uint64_t k, Action chosen, std::uint64_t then) {
    action = chosen;
    count = 0;
    target = k;
    secondTarget = then;
}

void Disarm() {
    target = 0;
    secondTarget = 0;
    transientTarget = 0;
}

void ArmTransient(std::uint64_t k, Transient error, int tries) {
    // Restarts the count that Arm's targets are measured against too, so a fault armed earlier now
    // counts from here.
    count = 0;
    transientError = error;
    transientTries = tries;
    transientTarget = k;
}

Transient TakeTransientFault() {
    if (pendingTries == 0) {
        return Transient::None;
    }
    --pendingTries;
    return pendingError;
}

std::chrono::milliseconds RetryBudget() {
    return std::chrono::milliseconds(retryBudget.load());
}

void SetRetryBudget(std::chrono::milliseconds budget) {
    retryBudget = budget.count();
    retryWaited = 0;
}

bool TakeFromRetryBudget(std::chrono::milliseconds wait) {
    auto waited = retryWaited.load();
    // A failed exchange reloads waited, so the limit is tested again against what other threads
    // took meanwhile. With 29900 of 30000 ms used, a wait of 100 is granted and one of 200
    // refused.
    do {
        if (waited + wait.count() > retryBudget.load()) {
            return false;
        }
    } while (!retryWaited.compare_exchange_weak(waited, waited + wait.count()));
    return true;
}

bool FlushesOn() {
    return flushesOn;
}

void SetFlushes(bool on) {
    flushesOn = on;
}

std::uint64_t Count() {
    return count;
}

bool Pass() {
    // The increment gives each change its own number, even when threads race, so one number never
    // matches twice in a run of the count.
    const std::uint64_t made = ++count;
    if (made == transientTarget) {
        pendingError = transientError;
        pendingTries = transientTries;
    } else {
        // Clears tries left over from this thread's previous change, so that they cannot leak into
        // this one.
        pendingTries = 0;
    }
    const std::uint64_t armed = target;
    if (armed != 0 && action == Action::Halt) {
        // With a target of 3, changes 1 and 2 pass and all from 3 on fail; the second target plays
        // no part.
        return made < armed;
    }
    if (armed == 0 || (made != armed && made != secondTarget)) {
        return true;
    }
    if (action == Action::EndProcess) {
        // Ends at once, without running destructors or atexit handlers that could tidy up what the
        // test wants to find.
        std::_Exit(kEndedByFault);
    }
    return false;
}

}  // namespace platform::file_faults
