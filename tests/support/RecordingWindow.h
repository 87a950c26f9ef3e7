#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "install/DownloadWindow.h"

namespace testing_support {

// One report a transfer made, with the package count and index the window
// held then.
struct Report {
    std::string url;  // "(null)" for a null pointer
    double total;
    double now;
    std::int32_t count;
    std::int32_t index;
};

// A download window that records every report it receives; it serves as
// the plain transfer callback too. Reports are made on the transferring
// thread and read once it has ended.
class RecordingWindow : public DownloadWindow {
public:
    bool IsWindowAlive() const override { return alive; }
    void PostClose() override { ++closes; }
    void ShowNotice(const std::string& text) override {
        const std::lock_guard<std::mutex> lock(noticesMutex);
        notices.push_back(text);
    }
    void OnProgress(const char* url, double total, double now) override {
        reports.push_back(
            {url != nullptr ? url : "(null)", total, now, m_nPackageCount, m_nPackageIndex});
        if (closeAfterBytes && now >= 1.0) {
            cancelRequested = true;  // as the window does on the user's close
        }
    }
    // As new, for the next run.
    void Reset() {
        reports.clear();
        notices.clear();
        closes = 0;
        m_nPackageCount = m_nPackageIndex = 0;
        cancelRequested = false;
    }

    std::vector<Report> Failures() const {
        std::vector<Report> failures;
        for (const Report& report : reports) {
            if (IsFailureReport(report.url.c_str(), report.total, report.now)) {
                failures.push_back(report);
            }
        }
        return failures;
    }
    std::vector<std::string> FailedUrls() const {
        std::vector<std::string> urls;
        for (const Report& report : Failures()) {
            urls.push_back(report.url);
        }
        return urls;
    }

    std::mutex noticesMutex;  // an unpacking thread may say what it waits for
    std::vector<std::string> notices;
    bool alive = true;
    // The user closes the window once the first bytes have come.
    bool closeAfterBytes = false;
    int closes = 0;
    std::vector<Report> reports;
};

}  // namespace testing_support
