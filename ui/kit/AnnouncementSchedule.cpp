/*
 * Compares what each element shows with what was last told and picks the indexes that are due.
 * Update stores the new texts and marks the due ones as told; NextDue then gives the time at which
 * the caller must call Update again for a change held back.
 */
#include "ui/kit/AnnouncementSchedule.h"

#include <algorithm>

namespace ui {

std::vector<std::size_t> AnnouncementSchedule::Update(const std::vector<std::string>& shown,
                                                      Clock::time_point now) {
    if (shown.size() != elements_.size()) {
        elements_.clear();
        for (const std::string& text : shown) {
            elements_.push_back({text, text, std::nullopt});
        }
        return {};
    }
    std::vector<std::size_t> due;
    for (std::size_t i = 0; i < elements_.size(); ++i) {
        Element& element = elements_[i];
        element.shown = shown[i];
        // A held-back change that returns to the told text in the meantime is dropped, and NextDue
        // no longer counts it.
        if (element.shown == element.told) {
            continue;
        }
        if (!element.toldAt || now - *element.toldAt >= interval_) {
            element.told = element.shown;
            element.toldAt = now;
            due.push_back(i);
        }
    }
    return due;
}

std::optional<AnnouncementSchedule::Clock::time_point> AnnouncementSchedule::NextDue() const {
    std::optional<Clock::time_point> next;
    for (const Element& element : elements_) {
        if (element.shown != element.told && element.toldAt) {
            const Clock::time_point due = *element.toldAt + interval_;
            // The earliest due time wins, as one timer has to serve all elements.
            next = next ? std::min(*next, due) : due;
        }
    }
    return next;
}

}  // namespace ui
