#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// When to tell screen readers that an element of a window changed. Each
// element is told at most once an interval, so that a bar moving with every
// packet of a download does not flood the reader; a change held back is
// told once its interval has passed, so the last value is always heard. A
// change that leaves what the element shows as it was (a bar that moves
// within one percent) is not told at all.
namespace ui {

class AnnouncementSchedule {
public:
    using Clock = std::chrono::steady_clock;

    explicit AnnouncementSchedule(Clock::duration interval) : interval_(interval) {}

    // What each element shows now, in element order. Returns the indexes of
    // the elements to tell about now. The first call, and a call with
    // another number of elements, only records what is shown.
    std::vector<std::size_t> Update(const std::vector<std::string>& shown, Clock::time_point now);

    // When a change held back falls due; none when nothing waits.
    std::optional<Clock::time_point> NextDue() const;

private:
    struct Element {
        std::string told;
        std::string shown;
        std::optional<Clock::time_point> toldAt;
    };

    Clock::duration interval_;
    std::vector<Element> elements_;
};

}  // namespace ui
