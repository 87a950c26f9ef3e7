#pragma once

#include <windows.h>

#include <string>

#include "ui/kit/win32/PaintManager.h"

// Sees its window's queued messages before they are dispatched; only the
// handled flag stops one.
class IMessageFilterUI {
public:
    virtual LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) = 0;

protected:
    ~IMessageFilterUI() = default;
};

// A Win32 window of the kit, on the thread that creates it.
class CWindowWnd {
public:
    CWindowWnd() = default;
    virtual ~CWindowWnd();
    CWindowWnd(const CWindowWnd&) = delete;
    CWindowWnd& operator=(const CWindowWnd&) = delete;

    HWND GetHWND() const { return m_hWnd; }
    // Creates the window on the calling thread, loads its skin, builds its
    // controls and calls InitWindow. A skin that cannot be loaded ends the
    // process with exit code 1 after the kit's error box.
    HWND CreateDuiWindow(HWND parent, const char* name, DWORD style, DWORD exStyle);
    // Shows the window and runs the calling thread's messages until it is
    // destroyed.
    UINT ShowModal();
    // Callable from any thread.
    void ShowWindow(bool show, bool takeFocus);
    bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Centres the window on the work area of the nearest monitor.
    void CenterWindow();

protected:
    virtual const char* GetWindowClassName() const = 0;
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) = 0;
    virtual bool FilterMessage(const MSG&) { return false; }

    HWND m_hWnd = nullptr;

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    void RegisterWindowClass();
};

// The kit's window: a layered skin window with the virtual operations that
// the program's windows override.
class WindowImplBase : public CWindowWnd, public IMessageFilterUI {
public:
    WindowImplBase() = default;

    CPaintManagerUI& PaintManager() { return m_pm; }

protected:
    virtual std::string GetSkinFile() = 0;
    virtual void InitWindow() {}
    // On WM_DESTROY; the default handling follows when handled is cleared.
    virtual LRESULT OnDestroy(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    // On WM_CLOSE; the default destroys the window.
    virtual LRESULT OnClose(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    // Messages of the program's own.
    virtual LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, BOOL& handled);
    LRESULT MessageHandler(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool FilterMessage(const MSG& message) override;

    CPaintManagerUI m_pm;
};
