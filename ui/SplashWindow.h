#pragma once

// The splash window as the workflow sees it; shown, hidden and closed from
// the worker thread, while it belongs to the main thread.
class SplashWindow {
public:
    virtual void ShowWindow(bool show, bool takeFocus) = 0;
    // Posts WM_CLOSE; asynchronous, callable from any thread.
    virtual void PostClose() = 0;

protected:
    ~SplashWindow() = default;
};
