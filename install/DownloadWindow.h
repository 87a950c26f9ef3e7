#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "http/HttpClientCallback.h"

// What the package download needs of the download window: a receiver of
// its transfer reports, the package count and index it shows, whether its
// window still exists, whether the user closed it, and its close. The
// download thread writes and reads the two counts; the window reads them
// only inside OnProgress, on that thread too.
class DownloadWindow : public CHttpClientCallback {
public:
    virtual ~DownloadWindow() = default;

    virtual bool IsWindowAlive() const = 0;
    // Shows text (ANSI) on the window's line until the next report; any
    // thread (an unpacking thread that waits for a held file, too).
    virtual void ShowNotice(const std::string& text) = 0;
    // Posts WM_CLOSE: the download thread's last use of the window.
    virtual void PostClose() = 0;

    std::int32_t m_nPackageCount = 0;
    std::int32_t m_nPackageIndex = 0;
    // Set on the window's thread when the user closes the window; the
    // download thread then stops the transfer in hand, installs nothing of
    // it and skips the packages left. The one state the two threads share.
    std::atomic<bool> cancelRequested{false};
};
