#pragma once

// Receives the progress of a file download, on the thread that downloads.
class CHttpClientCallback {
public:
    // Progress: url is the client's progressUrl, total the expected size (0
    // while unknown) and now the bytes received so far. Failure: url is the
    // requested URL and total and now are both -1.0.
    virtual void OnProgress(const char* url, double total, double now) = 0;

protected:
    ~CHttpClientCallback() = default;
};

// The report of a failed download: the requested URL, with total and now
// both at this value.
inline constexpr double kFailureReportValue = -1.0;

inline bool IsFailureReport(const char* url, double total, double now) {
    return url != nullptr && total == kFailureReportValue && now == kFailureReportValue;
}

inline void ReportFailure(CHttpClientCallback& callback, const char* url) {
    callback.OnProgress(url, kFailureReportValue, kFailureReportValue);
}
