#include "ui/DownLoadWnd.h"

#include "app/Messages.h"

namespace {

constexpr UINT kApplyReportsMessage = WM_APP + 0x101;
constexpr char kWaitingDots[] = "......";

}  // namespace

void CDownLoadWnd::InitWindow() {
    m_pProgress = dynamic_cast<ui::CProgressUI*>(m_pm.FindControl("progress"));
    m_pDownLoadText = dynamic_cast<ui::CLabelUI*>(m_pm.FindControl("downloadtext"));
    if (m_pDownLoadText != nullptr) {
        m_pDownLoadText->SetText(GetMessageText(msg::kDownloading) + kWaitingDots);
    }
    m_pm.SetDPI(CDPI::GetMainMonitorDPI());
    CenterWindow();
}

void CDownLoadWnd::OnProgress(const char* url, double total, double now) {
    auto update = ComputeProgressUpdate(url, total, now, m_nPackageCount, m_nPackageIndex);
    if (!update) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(reportsMutex_);
        reports_.push_back(std::move(*update));
    }
    CWindowWnd::PostMessage(kApplyReportsMessage);
}

void CDownLoadWnd::ApplyReports() {
    std::deque<ProgressUpdate> reports;
    {
        std::lock_guard<std::mutex> lock(reportsMutex_);
        reports.swap(reports_);
    }
    for (const ProgressUpdate& report : reports) {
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

// Enter and Escape reach the window without effect.
LRESULT CDownLoadWnd::MessageHandler(UINT message, WPARAM wParam, LPARAM, bool&) {
    return message == WM_KEYDOWN && (wParam == VK_RETURN || wParam == VK_ESCAPE) ? 1 : 0;
}

// The download thread still uses the window and the run record until it
// closes the window itself, so a close by the user is refused until then.
LRESULT CDownLoadWnd::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = downloadEnded_ ? FALSE : TRUE;
    return 0;
}

LRESULT CDownLoadWnd::HandleCustomMessage(UINT message, WPARAM, LPARAM, BOOL& handled) {
    if (message != kApplyReportsMessage) {
        handled = FALSE;
        return 0;
    }
    ApplyReports();
    return 0;
}
