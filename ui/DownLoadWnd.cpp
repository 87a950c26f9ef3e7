#include "ui/DownLoadWnd.h"

#include "record/Messages.h"
#include "wire/Product.h"

namespace {

constexpr UINT kApplyReportsMessage = WM_APP + 0x101;
constexpr UINT_PTR kApplyReportsTimer = 1;
constexpr char kWaitingDots[] = "......";

}  // namespace

void CDownLoadWnd::InitWindow() {
    m_pProgress = dynamic_cast<ui::CProgressUI*>(m_pm.FindControl("progress"));
    m_pDownLoadText = dynamic_cast<ui::CLabelUI*>(m_pm.FindControl("downloadtext"));
    if (m_pDownLoadText != nullptr) {
        m_pDownLoadText->SetText(GetMessageText(msg::kDownloading) + kWaitingDots);
    }
    m_pm.Accessibility().SetName(FormatMessageText(msg::kDownloadWindowName, product::kName));
    m_pm.SetDPI(CDPI::GetMainMonitorDPI());
    CenterWindow();
}

void CDownLoadWnd::OnProgress(const char* url, double total, double now) {
    if (!pace_.Due(url, total, now)) {
        return;
    }
    auto update = ComputeProgressUpdate(url, total, now, m_nPackageCount, m_nPackageIndex);
    if (update && reports_.Put(std::move(*update))) {
        CWindowWnd::PostMessage(kApplyReportsMessage);
    }
}

void CDownLoadWnd::ShowNotice(const std::string& text) {
    if (reports_.Put(ProgressUpdate{text, std::nullopt})) {
        CWindowWnd::PostMessage(kApplyReportsMessage);
    }
}

void CDownLoadWnd::ApplyReports() {
    for (const ProgressUpdate& report : reports_.Take()) {
        if (m_pDownLoadText != nullptr) {
            m_pDownLoadText->SetText(report.text);
        }
        if (m_pProgress != nullptr && report.barValue) {
            m_pProgress->SetValue(*report.barValue);
        }
    }
}

void CDownLoadWnd::PostClose() {
    downloadEnded_ = true;
    CWindowWnd::PostMessage(WM_CLOSE);
}

// Escape does what the close box does, so that the keyboard alone can
// cancel; Enter reaches the window without effect.
LRESULT CDownLoadWnd::MessageHandler(UINT message, WPARAM wParam, LPARAM, bool& handled) {
    if (message != WM_KEYDOWN || (wParam != VK_RETURN && wParam != VK_ESCAPE)) {
        return 0;
    }
    if (wParam == VK_ESCAPE) {
        CWindowWnd::PostMessage(WM_CLOSE);
        handled = true;
    }
    return 1;
}

// The download thread still uses the window and the run record until it
// closes the window itself. A close by the user (Alt+F4, the close box)
// asks it to stop: it ends the transfer in hand at once, skips the rest and
// then closes the window.
LRESULT CDownLoadWnd::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
    if (!downloadEnded_) {
        cancelRequested = true;
    }
    handled = downloadEnded_ ? FALSE : TRUE;
    return 0;
}

// Reports come no faster than the interval allows; one that is early waits
// for a timer, and the mailbox keeps gathering meanwhile.
LRESULT CDownLoadWnd::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM, BOOL& handled) {
    constexpr DWORD kInterval = 1000 / kMaxAppliesPerSecond;
    if (message == WM_QUERYENDSESSION || (message == WM_ENDSESSION && wParam)) {
        // The session ends: the downloads stop as on a close by the user.
        cancelRequested = true;
        handled = FALSE;
        return 0;
    }
    if (message == WM_TIMER && wParam == kApplyReportsTimer) {
        ::KillTimer(m_hWnd, kApplyReportsTimer);
    } else if (message == kApplyReportsMessage) {
        const DWORD since = ::GetTickCount() - lastApplied_;
        if (since < kInterval) {
            ::SetTimer(m_hWnd, kApplyReportsTimer, kInterval - since, nullptr);
            return 0;
        }
    } else {
        handled = FALSE;
        return 0;
    }
    lastApplied_ = ::GetTickCount();
    ApplyReports();
    return 0;
}
