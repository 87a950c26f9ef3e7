#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

// What a transfer report changes in the download window: the status line,
// the bar, or both. Worked out on the download thread; applied on the
// window's thread.
struct ProgressUpdate {
    std::string text;
    std::optional<int> barValue;  // none: the bar keeps its value
};

// A failure report (url set, total and now -1.0) gives the failure line; a
// progress report with a known total gives the progress line and the bar
// value; a report without a total changes nothing.
std::optional<ProgressUpdate> ComputeProgressUpdate(const char* url, double total, double now,
                                                    std::int32_t packageCount,
                                                    std::int32_t packageIndex);

// Which transfer reports are worth working out, on the download thread:
// libcurl reports every few kilobytes, the window shows 30 frames a second.
// A failure, the first report of a transfer (a new total) and its last (all
// bytes in) always are; the others once kInterval has passed since the last
// one that was.
class ProgressPace {
public:
    static constexpr std::chrono::milliseconds kInterval{15};

    bool Due(const char* url, double total, double now);

private:
    std::chrono::steady_clock::time_point last_{};
    double lastTotal_ = -2.0;
};

// The reports on their way from the download thread to the window. A
// progress report replaces one still waiting, so that however fast the
// bytes come, the window applies only the latest; failure lines all arrive,
// in order.
class ProgressMailbox {
public:
    // On the download thread: true when the window has to be told, because
    // nothing of the mailbox is waiting for it yet.
    bool Put(ProgressUpdate update);
    // On the window's thread: what came, in order; the next Put tells the
    // window again.
    std::deque<ProgressUpdate> Take();

private:
    // Shared by the two threads, so guarded.
    std::mutex mutex_;
    std::deque<ProgressUpdate> updates_;
    bool told_ = false;
};
