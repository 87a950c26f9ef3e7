#pragma once

#include "ui/SplashWindow.h"
#include "ui/kit/win32/WindowImplBase.h"

// The splash window: the splash picture alone, shown while the updater
// starts and asks the service. Closing it ends the program.
class CShowStartWnd : public WindowImplBase, public SplashWindow {
public:
    void ShowWindow(bool show, bool takeFocus) override { CWindowWnd::ShowWindow(show, takeFocus); }
    void PostClose() override { CWindowWnd::PostMessage(WM_CLOSE); }

protected:
    const char* GetWindowClassName() const override { return "ShowStartWnd"; }
    std::string GetSkinFile() override { return "ShowStart.xml"; }
    void InitWindow() override;
    LRESULT OnDestroy(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled) override;
};
