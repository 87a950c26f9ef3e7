/*
 * Creates kit windows, routes their messages to the C++ object behind them and runs a modal loop.
 * CreateDuiWindow passes the object along to WM_NCCREATE, where WindowProcedure ties it to the
 * handle; later messages find it there until WM_NCDESTROY cuts the tie.
 * WindowImplBase::HandleMessage offers a message to accessibility first, then to its own cases and
 * the overridable handlers, and passes it to DefWindowProcA when a handler declines. FilterMessage
 * sees queued messages in ShowModal before they are dispatched.
 */
#include "ui/kit/win32/WindowImplBase.h"

#include <windowsx.h>

#include <mutex>
#include <set>

#include "ui/kit/win32/WideText.h"

namespace {

constexpr char kSkinFailure[] =
    "\xE5\x8A\xA0\xE8\xBD\xBD\xE8\xB5\x84\xE6\xBA\x90\xE6\x96\x87\xE4\xBB"
    "\xB6\xE5\xA4\xB1\xE8\xB4\xA5\xEF\xBC\x9A";  // 加载资源文件失败：

// The kit's failure box, in Unicode so that it reads the same on every
// code page; the skin file name is ANSI.
[[noreturn]] void FailOnSkin(const std::string& skinFile) {
    const std::wstring text = ToWide(kSkinFailure, CP_UTF8) + ToWide(skinFile, CP_ACP);
    ::MessageBoxW(nullptr, text.c_str(), L"Duilib", MB_OK | MB_ICONERROR);
    ::ExitProcess(1);
}

}  // namespace

CWindowWnd::~CWindowWnd() {
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd)) {
        // The procedure must not reach this object once it is gone.
        ::SetWindowLongPtrA(m_hWnd, GWLP_USERDATA, 0);
        ::DestroyWindow(m_hWnd);
    }
}

void CWindowWnd::RegisterWindowClass() {
    // Windows on two threads may be created at once; each class once per process.
    static std::mutex mutex;
    static std::set<std::string> registered;
    std::lock_guard<std::mutex> lock(mutex);
    // insert reports true the first time a class name is seen. The lock is held across the
    // registration, so a second thread cannot go on to create a window of a class still being
    // registered.
    if (registered.insert(GetWindowClassName()).second) {
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(windowClass);
        windowClass.style = CS_DBLCLKS;
        windowClass.lpfnWndProc = &CWindowWnd::WindowProcedure;
        windowClass.hInstance = CPaintManagerUI::GetInstance();
        windowClass.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        windowClass.hIcon = ::LoadIconA(CPaintManagerUI::GetInstance(), MAKEINTRESOURCEA(102));
        windowClass.lpszClassName = GetWindowClassName();
        ::RegisterClassExA(&windowClass);
    }
}

HWND CWindowWnd::CreateDuiWindow(HWND parent, const char* name, DWORD style, DWORD exStyle) {
    RegisterWindowClass();
    ::CreateWindowExA(exStyle | WS_EX_LAYERED, GetWindowClassName(), name, style, 0, 0, 0, 0,
                      parent, nullptr, CPaintManagerUI::GetInstance(), this);
    // Set by WindowProcedure during the call above, not taken from its return value.
    return m_hWnd;
}

LRESULT CALLBACK CWindowWnd::WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
    CWindowWnd* self = nullptr;
    if (message == WM_NCCREATE) {
        self = static_cast<CWindowWnd*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
        self->m_hWnd = window;
        ::SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<CWindowWnd*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    }
    // Some messages, such as WM_GETMINMAXINFO, can arrive before WM_NCCREATE, when no object is
    // tied to the handle yet.
    if (self == nullptr) {
        return ::DefWindowProcA(window, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) {
        // This is the last message a window gets. The handler runs first because it may still pass
        // m_hWnd to DefWindowProcA; the null m_hWnd then tells the destructor there is nothing to
        // destroy.
        const LRESULT result = self->HandleMessage(message, wParam, lParam);
        ::SetWindowLongPtrA(window, GWLP_USERDATA, 0);
        self->m_hWnd = nullptr;
        return result;
    }
    return self->HandleMessage(message, wParam, lParam);
}

// The loop serves the whole thread's messages, not just this window's, and ends once the window is
// destroyed. The parent is not disabled meanwhile.
UINT CWindowWnd::ShowModal() {
    HWND window = m_hWnd;
    ::ShowWindow(window, SW_SHOWNORMAL);
    MSG message;
    while (::IsWindow(window)) {
        const BOOL got = ::GetMessageA(&message, nullptr, 0, 0);
        if (got <= 0) {
            // Leave the quit message for the loop that follows.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (message.hwnd == window && FilterMessage(message)) {
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    return 0;
}

void CWindowWnd::ShowWindow(bool show, bool takeFocus) {
    ::ShowWindow(m_hWnd, show ? (takeFocus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

bool CWindowWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageA(m_hWnd, message, wParam, lParam) != FALSE;
}

void CWindowWnd::CenterWindow() {
    RECT window;
    ::GetWindowRect(m_hWnd, &window);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoA(::MonitorFromWindow(m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& area = monitor.rcWork;
    const int width = window.right - window.left;
    const int height = window.bottom - window.top;
    int x = area.left + (area.right - area.left - width) / 2;
    int y = area.top + (area.bottom - area.top - height) / 2;
    // In a work area from 0 to 1920, a window 400 wide goes to x = 760. One 2000 wide would start
    // at -40; the min makes that -80 and the max brings it back to 0, so a window too large keeps
    // its left and top edges in view.
    x = std::max<int>(area.left, std::min<int>(x, area.right - width));
    y = std::max<int>(area.top, std::min<int>(y, area.bottom - height));
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    return 0;
}

LRESULT WindowImplBase::HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    return 0;
}

LRESULT WindowImplBase::MessageHandler(UINT, WPARAM, LPARAM, bool&) {
    return 0;
}

bool WindowImplBase::FilterMessage(const MSG& message) {
    bool handled = false;
    // The result is dropped; handled alone decides whether ShowModal skips the message. The base
    // MessageHandler leaves it false, so nothing is filtered without an override.
    MessageHandler(message.message, message.wParam, message.lParam, handled);
    return handled;
}

LRESULT WindowImplBase::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Starts as TRUE, so an override that does not touch it has handled the message. The base
    // handlers set FALSE to get the default, which for WM_CLOSE destroys the window.
    BOOL handled = TRUE;
    LRESULT result = 0;
    if (m_pm.Accessibility().HandleMessage(message, wParam, lParam, result)) {
        return result;
    }
    switch (message) {
        case WM_CREATE:
            if (!m_pm.LoadSkin(m_hWnd, GetSkinFile())) {
                FailOnSkin(GetSkinFile());
            }
            // The controls exist once LoadSkin has succeeded, so InitWindow can look them up, and
            // the first frame is drawn after its changes.
            InitWindow();
            m_pm.Render();
            return 0;
        case WM_NCHITTEST: {
            // The macros keep the sign: on a monitor left of the main one x may be -10, which
            // LOWORD would turn into 65526. Answering HTCAPTION makes the system drag the window.
            POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            ::ScreenToClient(m_hWnd, &point);
            return m_pm.IsDragPoint(point.x, point.y) ? HTCAPTION : HTCLIENT;
        }
        case kRenderMessage:
            m_pm.Render();
            m_pm.Accessibility().ControlsChanged();
            return 0;
        case WM_CLOSE:
            result = OnClose(message, wParam, lParam, handled);
            break;
        case WM_DESTROY:
            result = OnDestroy(message, wParam, lParam, handled);
            break;
        default:
            result = HandleCustomMessage(message, wParam, lParam, handled);
            break;
    }
    return handled ? result : ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}
