#pragma once

#include <cstdint>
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
