#pragma once

#include <atomic>

#include "install/DownloadWindow.h"
#include "ui/DownloadProgress.h"
#include "ui/kit/win32/WindowImplBase.h"

// The download progress window: one status line and one bar, run modally on
// the worker thread while the download thread reports to it.
class CDownLoadWnd : public WindowImplBase, public DownloadWindow {
public:
    // Called on the download thread: the text and bar value are worked out
    // there and handed to the window's thread, in report order.
    void OnProgress(const char* url, double total, double now) override;
    void ShowNotice(const std::string& text) override;
    bool IsWindowAlive() const override { return ::IsWindow(GetHWND()) != FALSE; }
    // The download thread's close, the only one the window takes while it runs.
    void PostClose() override;

    ui::CProgressUI* m_pProgress = nullptr;
    ui::CLabelUI* m_pDownLoadText = nullptr;

protected:
    const char* GetWindowClassName() const override { return "DownLoadWnd"; }
    std::string GetSkinFile() override { return "DownLoad.xml"; }
    void InitWindow() override;
    LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
    LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;

private:
    void ApplyReports();

    // Reports travel from the download thread to the window's thread through
    // the mailbox; a posted message tells the window to apply them, at most
    // kMaxAppliesPerSecond times a second, however fast the bytes come.
    static constexpr DWORD kMaxAppliesPerSecond = 30;
    ProgressPace pace_;  // the download thread's only
    ProgressMailbox reports_;
    DWORD lastApplied_ = 0;  // the window's thread's only
    std::atomic<bool> downloadEnded_{false};
};
