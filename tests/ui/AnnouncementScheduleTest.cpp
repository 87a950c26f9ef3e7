#include "ui/kit/AnnouncementSchedule.h"

#include <gtest/gtest.h>

namespace {

using Clock = ui::AnnouncementSchedule::Clock;
using std::chrono::milliseconds;

// One step of a window's life: at a time (ms from the start), what its two
// elements show (a status line and a bar); which of them is told, and when
// the next step is due for what waits (-1: nothing waits).
struct Step {
    int at;
    std::vector<std::string> shown;
    std::vector<std::size_t> told;
    int nextDue;
};

void RunSteps(const char* story, const std::vector<Step>& steps) {
    ui::AnnouncementSchedule schedule(milliseconds(250));
    const Clock::time_point start{};
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        EXPECT_EQ(schedule.Update(step.shown, start + milliseconds(step.at)), step.told)
            << story << ", step " << i;
        const auto due = schedule.NextDue();
        if (step.nextDue < 0) {
            EXPECT_FALSE(due) << story << ", step " << i;
        } else {
            ASSERT_TRUE(due) << story << ", step " << i;
            EXPECT_EQ(*due - start, milliseconds(step.nextDue)) << story << ", step " << i;
        }
    }
}

TEST(AnnouncementScheduleTest, TheFirstLookOnlyRecords) {
    RunSteps("first look",
             {{0, {"Downloading......", "0%"}, {}, -1}, {10, {"Downloading......", "0%"}, {}, -1}});
}

TEST(AnnouncementScheduleTest, AChangeIsToldAtOnceThenAtMostOnceAnInterval) {
    RunSteps("a bar that rises fast",
             {
                 {0, {"line", "0%"}, {}, -1},
                 {100, {"line", "1%"}, {1}, -1},  // the first change: at once
                 {150, {"line", "2%"}, {}, 350},  // too soon: held back
                 {200, {"line", "5%"}, {}, 350},  // still held; only the latest counts
                 {350, {"line", "5%"}, {1}, -1},  // its turn: told once
                 {700, {"line", "6%"}, {1}, -1},  // a quiet while after: at once again
             });
}

TEST(AnnouncementScheduleTest, EachElementKeepsItsOwnInterval) {
    RunSteps("the line and the bar", {
                                         {0, {"a", "0%"}, {}, -1},
                                         {0, {"b", "0%"}, {0}, -1},
                                         {100, {"b", "10%"}, {1}, -1},
                                         {120, {"c", "10%"}, {}, 250},
                                         {250, {"c", "20%"}, {0}, 350},
                                         {350, {"c", "20%"}, {1}, -1},
                                     });
}

// A bar moving within one percent shows the same text: nothing to tell. A
// change undone before its turn leaves nothing to tell either.
TEST(AnnouncementScheduleTest, WhatShowsTheSameIsNotTold) {
    RunSteps("unchanged", {
                              {0, {"x", "15%"}, {}, -1},
                              {100, {"x", "15%"}, {}, -1},
                              {200, {"x", "16%"}, {1}, -1},
                              {250, {"x", "17%"}, {}, 450},
                              {300, {"x", "16%"}, {}, -1},
                              {900, {"x", "16%"}, {}, -1},
                          });
}

TEST(AnnouncementScheduleTest, AnotherSetOfElementsStartsAfresh) {
    RunSteps("new elements", {{0, {"a"}, {}, -1},
                              {100, {"b"}, {0}, -1},
                              {150, {"b", "1%"}, {}, -1},
                              {160, {"b", "2%"}, {1}, -1}});
}

}  // namespace
