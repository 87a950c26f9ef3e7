#include "ui/DownloadProgress.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "http/HttpClientCallback.h"
#include "record/Messages.h"

namespace {

constexpr char kUpdateFolder[] = "/update/";
constexpr double kBytesPerMegabyte = 1048576.0;

}  // namespace

std::optional<ProgressUpdate> ComputeProgressUpdate(const char* url, double total, double now,
                                                    std::int32_t packageCount,
                                                    std::int32_t packageIndex) {
    if (IsFailureReport(url, total, now)) {
        std::string name = url;
        const auto folder = name.find(kUpdateFolder);
        if (folder != std::string::npos) {
            // sizeof counts the terminating zero, hence the 1 taken off: "x/update/a.zip" leaves
            // "a.zip".
            name = name.substr(folder + sizeof(kUpdateFolder) - 1);
        }
        return ProgressUpdate{
            GetMessageText(msg::kDownload) + " " + name + " " + GetMessageText(msg::kFailure),
            std::nullopt};
    }
    // Also keeps the division below from dividing by zero.
    if (total == 0) {
        return std::nullopt;
    }
    const std::string format = GetMessageText(msg::kProgressLine);
    const double received = now / kBytesPerMegabyte;
    const double expected = total / kBytesPerMegabyte;
    // The first call only measures. The message text must take two integers and then two doubles,
    // in this order.
    const int length = std::snprintf(nullptr, 0, format.c_str(), packageCount, packageIndex + 1,
                                     received, expected);
    std::vector<char> text(static_cast<std::size_t>(std::max(length, 0)) + 1, '\0');
    std::snprintf(text.data(), text.size(), format.c_str(), packageCount, packageIndex + 1,
                  received, expected);
    // The quotient first, then the percentage, cut toward zero: 29 of 100 is 28.
    return ProgressUpdate{text.data(), static_cast<int>((now / total) * 100)};
}

bool ProgressPace::Due(const char* url, double total, double now) {
    const auto clock = std::chrono::steady_clock::now();
    const bool due = IsFailureReport(url, total, now) || total != lastTotal_ ||
                     (total > 0 && now >= total) || clock - last_ >= kInterval;
    if (due) {
        last_ = clock;
        lastTotal_ = total;
    }
    return due;
}

bool ProgressMailbox::Put(ProgressUpdate update) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the last entry can be replaced, so a failure line keeps its place between the progress
    // reports around it.
    if (!updates_.empty() && updates_.back().barValue && update.barValue) {
        updates_.back() = std::move(update);
    } else {
        updates_.push_back(std::move(update));
    }
    const bool tell = !told_;
    told_ = true;
    return tell;
}

std::deque<ProgressUpdate> ProgressMailbox::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    told_ = false;
    return std::exchange(updates_, {});
}
