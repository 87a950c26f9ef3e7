#pragma once

#include <windows.h>

#include <oleacc.h>

#include <memory>
#include <string>
#include <vector>

#include "ui/kit/AccessibleElements.h"
#include "ui/kit/AnnouncementSchedule.h"
#include "ui/kit/Controls.h"

// IAccessible's IID, written out: the one in mingw-w64's import libraries
// is not it, and every query made with that fails.
inline constexpr IID kIidIAccessible = {
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The window's accessible object, which screen readers hold; made and
// released by its WindowAccessibility.
class WindowAccessible;

// A kit window as screen readers meet it: it answers WM_GETOBJECT with its
// accessible object, and tells them (WinEvents) when it is shown or hidden,
// when a label's text changes and when a bar's percentage changes, each at
// most a few times a second. Lives on the window's thread.
class WindowAccessibility final {
public:
    WindowAccessibility() = default;
    ~WindowAccessibility();
    WindowAccessibility(const WindowAccessibility&) = delete;
    WindowAccessibility& operator=(const WindowAccessibility&) = delete;

    // The window and its controls, once the skin is built.
    void Attach(HWND window, const ui::CControlUI* root);
    // What the window is, in the ANSI code page; also its title.
    void SetName(const std::string& name);
    // A control's text or value changed.
    void ControlsChanged();

    // Sees each of the window's messages first: answers WM_GETOBJECT for
    // the client area and its own timer (true, with result), and notes the
    // window shown, hidden or destroyed (false: the window handles those).
    bool HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

    // What the accessible object reads, on the window's thread.
    HWND AccessibleWindow() const { return window_; }
    // The window's name, in the ANSI code page.
    std::string AccessibleName() const { return name_; }
    std::vector<ui::AccessibleElement> AccessibleChildren() const;

private:
    // The window goes: whoever still holds its object is told it is gone.
    void Detach();
    void Notify(DWORD event, LONG child) const;

    HWND window_ = nullptr;
    const ui::CControlUI* root_ = nullptr;
    std::string name_;
    struct Releaser {
        void operator()(WindowAccessible* object) const;
    };
    // Our reference to the object, made when a reader first asks for it.
    std::unique_ptr<WindowAccessible, Releaser> accessible_;
    ui::AnnouncementSchedule schedule_{kAnnouncementInterval};

    static constexpr auto kAnnouncementInterval = std::chrono::milliseconds(250);
};

// The timer by which a kit window tells a change held back; apart from the
// ids the program's windows use.
inline constexpr UINT_PTR kAnnouncementTimer = 0xA11;
