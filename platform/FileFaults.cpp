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
}

std::uint64_t Count() {
    return count;
}

bool Pass() {
    const std::uint64_t made = ++count;
    const std::uint64_t armed = target;
    if (armed == 0 || (made != armed && made != secondTarget)) {
        return true;
    }
    if (action == Action::EndProcess) {
        std::_Exit(kEndedByFault);
    }
    return false;
}

}  // namespace platform::file_faults
