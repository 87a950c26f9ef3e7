// The real windows under Wine: created from the packed skin, sized for the
// display's DPI, drawn into their layered surfaces.
#include <gtest/gtest.h>

#include <windows.h>

#include <oleacc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "DeploymentSettings.h"
#include "support/TestFiles.h"
#include "ui/DownLoadWnd.h"
#include "ui/ShowStartWnd.h"
#include "ui/kit/win32/Gdiplus.h"
#include "ui/kit/win32/PaintManager.h"
#include "ui/kit/win32/WideText.h"
#include "ui/kit/win32/WindowAccessibility.h"

namespace {

// The skin package as the build packs it; kept for the whole process, as the
// kit expects of the embedded one.
const std::string& SkinPackage() {
    static const std::string bytes = [] {
        std::ifstream file(AUTOUPDATE_SKIN_PACKAGE, std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        return content.str();
    }();
    return bytes;
}

// Saves a window's last frame as a PNG beside the test, for a person to look
// at: tests/windows_ui_tests/screenshot-NAME-DPIdpi.png.
void SaveFrame(CPaintManagerUI& manager, HWND window, const std::string& name) {
    RECT rect;
    ::GetWindowRect(window, &rect);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    auto frame = manager.LastFrame();
    if (frame.size() != static_cast<size_t>(width) * height) {
        return;
    }
    UINT count = 0;
    UINT size = 0;
    Gdiplus::GetImageEncodersSize(&count, &size);
    std::vector<char> buffer(size);
    auto* encoders = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, size, encoders);
    for (UINT i = 0; i < count; ++i) {
        if (std::wstring(encoders[i].MimeType) == L"image/png") {
            Gdiplus::Bitmap bitmap(width, height, width * 4, PixelFormat32bppPARGB,
                                   reinterpret_cast<BYTE*>(frame.data()));
            const char* dpi = std::getenv("AUTOUPDATE_TEST_DPI");
            const std::string path = testing_support::JoinPath(
                testing_support::ExecutableDirectory(),
                "screenshot-" + name + "-" + (dpi ? dpi : "96") + "dpi.png");
            const std::wstring widePath(path.begin(), path.end());
            bitmap.Save(widePath.c_str(), &encoders[i].Clsid, nullptr);
        }
    }
}

// Runs the thread's messages until done() holds, for at most a few seconds.
template <typename Done>
bool PumpUntil(Done done) {
    const DWORD deadline = ::GetTickCount() + 5000;
    MSG message;
    while (!done()) {
        if (::GetTickCount() > deadline) {
            return false;
        }
        while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::DispatchMessageA(&message);
        }
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// A window's client object, as a screen reader asks for it.
struct AccessibleRelease {
    void operator()(IAccessible* object) const { object->Release(); }
};
using AccessiblePtr = std::unique_ptr<IAccessible, AccessibleRelease>;

AccessiblePtr ClientObject(HWND window) {
    IAccessible* object = nullptr;
    ::AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), kIidIAccessible,
                                 reinterpret_cast<void**>(&object));
    return AccessiblePtr(object);
}

VARIANT Child(long id) {
    VARIANT child;
    ::VariantInit(&child);
    child.vt = VT_I4;
    child.lVal = id;
    return child;
}

// A text property, or "(hr)" when it has none.
template <typename Getter>
std::wstring Text(IAccessible* object, long id, Getter getter) {
    BSTR text = nullptr;
    const HRESULT result = (object->*getter)(Child(id), &text);
    if (result != S_OK || text == nullptr) {
        return L"(" + std::to_wstring(result) + L")";
    }
    std::wstring copy(text);
    ::SysFreeString(text);
    return copy;
}

std::wstring Name(IAccessible* object, long id) {
    return Text(object, id, &IAccessible::get_accName);
}

std::wstring Value(IAccessible* object, long id) {
    return Text(object, id, &IAccessible::get_accValue);
}

long Role(IAccessible* object, long id) {
    VARIANT role;
    ::VariantInit(&role);
    object->get_accRole(Child(id), &role);
    return role.vt == VT_I4 ? role.lVal : -1;
}

// The child a screen reader finds at a client point of the window.
long ChildAt(IAccessible* object, HWND window, int x, int y) {
    POINT point{x, y};
    ::ClientToScreen(window, &point);
    VARIANT child;
    ::VariantInit(&child);
    object->accHitTest(point.x, point.y, &child);
    return child.vt == VT_I4 ? child.lVal : -1;
}

class WindowsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Accessible objects are handed out through COM.
        ::CoInitialize(nullptr);
        CPaintManagerUI::SetInstance(::GetModuleHandleA(nullptr));
        ASSERT_FALSE(SkinPackage().empty()) << AUTOUPDATE_SKIN_PACKAGE;
        CPaintManagerUI::SetResourceZip(SkinPackage().data(),
                                        static_cast<unsigned>(SkinPackage().size()),
                                        settings::kSkinPassword);
    }

    static void TearDownTestSuite() { ::CoUninitialize(); }

    static SIZE WindowSize(HWND window) {
        RECT rect;
        ::GetWindowRect(window, &rect);
        return {rect.right - rect.left, rect.bottom - rect.top};
    }

    // The expected DPI comes from CTest, which runs this binary once per
    // Wine prefix (96 and 144 dpi).
    static int ExpectedDpi() {
        const char* dpi = std::getenv("AUTOUPDATE_TEST_DPI");
        return dpi != nullptr ? std::atoi(dpi) : 96;
    }
};

TEST_F(WindowsTest, SplashIsSizedForTheDpi) {
    CShowStartWnd splash;
    ASSERT_NE(splash.CreateDuiWindow(nullptr, "", WS_POPUPWINDOW, WS_EX_TOOLWINDOW), nullptr);
    EXPECT_EQ(CDPI::GetMainMonitorDPI(), ExpectedDpi());
    const int side = 150 * ((ExpectedDpi() * 100 + 48) / 96) / 100;
    const SIZE size = WindowSize(splash.GetHWND());
    EXPECT_EQ(size.cx, side);
    EXPECT_EQ(size.cy, side);
    const auto& frame = splash.PaintManager().LastFrame();
    ASSERT_EQ(frame.size(), static_cast<size_t>(side * side));
    EXPECT_EQ(frame[0] >> 24, 0u) << "a transparent corner";
    EXPECT_EQ(frame[static_cast<size_t>(side * side / 2 + side / 2)] >> 24, 0xFFu)
        << "opaque middle";
    SaveFrame(splash.PaintManager(), splash.GetHWND(), "splash");
}

TEST_F(WindowsTest, WmCloseBeforeShowModalEndsTheSplash) {
    CShowStartWnd splash;
    splash.CreateDuiWindow(nullptr, "", WS_POPUPWINDOW, WS_EX_TOOLWINDOW);
    splash.PostClose();
    splash.ShowModal();
    EXPECT_EQ(splash.GetHWND(), nullptr);
    // The splash's end posts the quit message, which ShowModal leaves queued.
    MSG message;
    EXPECT_TRUE(::PeekMessageA(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(WindowsTest, DownloadWindowDrawsTextAndBar) {
    CDownLoadWnd window;
    ASSERT_NE(window.CreateDuiWindow(nullptr, "", WS_POPUPWINDOW, WS_EX_TOOLWINDOW), nullptr);
    const int scale = (ExpectedDpi() * 100 + 48) / 96;
    const SIZE size = WindowSize(window.GetHWND());
    EXPECT_EQ(size.cx, 476 * scale / 100);
    EXPECT_EQ(size.cy, 247 * scale / 100);
    ASSERT_NE(window.m_pProgress, nullptr);
    ASSERT_NE(window.m_pDownLoadText, nullptr);
    EXPECT_EQ(window.m_pDownLoadText->GetText(), "Downloading......");

    window.m_nPackageCount = 2;
    window.OnProgress(nullptr, 1000.0, 500.0);
    MSG message;
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::DispatchMessageA(&message);
    }
    EXPECT_EQ(window.m_pProgress->GetValue(), 50);
    EXPECT_EQ(window.m_pDownLoadText->GetText(),
              "update 2 packages in total,now it's downloading No.1(0.00M/0.00M)");

    // The bar's row: filled (the fore colour's blue over the track) on its
    // left half, not on its right half.
    const auto& frame = window.PaintManager().LastFrame();
    const auto bar = window.m_pProgress->GetPos();
    const int y = (bar.top + bar.bottom) / 2;
    const auto pixel = [&](int x) { return frame[static_cast<size_t>(y * size.cx + x)]; };
    const int filled = bar.left + bar.Width() / 4;
    const int empty = bar.left + bar.Width() * 3 / 4;
    EXPECT_LT(((pixel(filled) >> 16) & 0xFF), ((pixel(empty) >> 16) & 0xFF))
        << std::hex << pixel(filled) << " vs " << pixel(empty);
    SaveFrame(window.PaintManager(), window.GetHWND(), "download");

    // The window drags by its background and status line, not by the bar.
    RECT placed;
    ::GetWindowRect(window.GetHWND(), &placed);
    const auto hitTest = [&](int x, int y) {
        return ::SendMessageA(window.GetHWND(), WM_NCHITTEST, 0,
                              MAKELPARAM(placed.left + x, placed.top + y));
    };
    const auto label = window.m_pDownLoadText->GetPos();
    EXPECT_EQ(hitTest(size.cx / 2, size.cy / 3), HTCAPTION);
    EXPECT_EQ(hitTest(label.left + 40, (label.top + label.bottom) / 2), HTCAPTION);
    EXPECT_EQ(hitTest(bar.left + 10, y), HTCLIENT);

    // A close by the user while the download runs asks the download thread
    // to stop; the window stays until that thread's close, its last use of
    // it.
    window.PostMessage(WM_CLOSE);
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::DispatchMessageA(&message);
    }
    EXPECT_TRUE(window.IsWindowAlive());
    EXPECT_TRUE(window.cancelRequested);
    window.PostClose();
    window.ShowModal();
    EXPECT_FALSE(window.IsWindowAlive());
}

// What a screen reader reads of the download window: its name, the status
// line as static text and the bar as a progress bar with its percentage,
// where they are drawn; nothing once the window is gone.
TEST_F(WindowsTest, DownloadWindowReadsAsStatusLineAndBar) {
    CDownLoadWnd window;
    ASSERT_NE(window.CreateDuiWindow(nullptr, "", WS_POPUPWINDOW, WS_EX_TOOLWINDOW), nullptr);
    const HWND hwnd = window.GetHWND();
    const AccessiblePtr object = ClientObject(hwnd);
    ASSERT_TRUE(object);
    EXPECT_EQ(Name(object.get(), CHILDID_SELF), L"Updating MarlowBridge");
    char title[64] = {};
    ::GetWindowTextA(hwnd, title, sizeof(title));
    EXPECT_STREQ(title, "Updating MarlowBridge");
    EXPECT_EQ(Role(object.get(), CHILDID_SELF), ROLE_SYSTEM_CLIENT);

    LONG count = 0;
    ASSERT_EQ(object->get_accChildCount(&count), S_OK);
    ASSERT_EQ(count, 2);
    VARIANT children[2];
    LONG obtained = 0;
    ASSERT_TRUE(SUCCEEDED(::AccessibleChildren(object.get(), 0, 2, children, &obtained)));
    ASSERT_EQ(obtained, 2);
    EXPECT_TRUE(children[0].vt == VT_I4 && children[0].lVal == 1);
    EXPECT_TRUE(children[1].vt == VT_I4 && children[1].lVal == 2);
    EXPECT_EQ(Role(object.get(), 1), ROLE_SYSTEM_STATICTEXT);
    EXPECT_EQ(Name(object.get(), 1), L"Downloading......");
    EXPECT_EQ(Role(object.get(), 2), ROLE_SYSTEM_PROGRESSBAR);
    EXPECT_EQ(Value(object.get(), 2), L"0%");
    EXPECT_EQ(Value(object.get(), 1), L"(" + std::to_wstring(DISP_E_MEMBERNOTFOUND) + L")");
    EXPECT_EQ(Name(object.get(), 3), L"(" + std::to_wstring(E_INVALIDARG) + L")");

    window.m_nPackageCount = 2;
    window.OnProgress(nullptr, 1000.0, 500.0);
    ASSERT_TRUE(PumpUntil([&] { return window.m_pProgress->GetValue() == 50; }));
    EXPECT_EQ(Value(object.get(), 2), L"50%");
    EXPECT_EQ(Name(object.get(), 1),
              L"update 2 packages in total,now it's downloading No.1(0.00M/0.00M)");

    // Where each is drawn, in screen pixels, and what lies under a point.
    const auto bar = window.m_pProgress->GetPos();
    const auto label = window.m_pDownLoadText->GetPos();
    POINT origin{bar.left, bar.top};
    ::ClientToScreen(hwnd, &origin);
    LONG left = 0, top = 0, width = 0, height = 0;
    ASSERT_EQ(object->accLocation(&left, &top, &width, &height, Child(2)), S_OK);
    EXPECT_EQ(left, origin.x);
    EXPECT_EQ(top, origin.y);
    EXPECT_EQ(width, bar.Width());
    EXPECT_EQ(height, bar.Height());
    EXPECT_EQ(ChildAt(object.get(), hwnd, bar.left + 2, bar.top + 2), 2);
    EXPECT_EQ(ChildAt(object.get(), hwnd, label.left + 2, label.top + 2), 1);
    EXPECT_EQ(ChildAt(object.get(), hwnd, 2, 2), CHILDID_SELF);

    VARIANT next;
    EXPECT_EQ(object->accNavigate(NAVDIR_FIRSTCHILD, Child(CHILDID_SELF), &next), S_OK);
    EXPECT_EQ(next.lVal, 1);
    EXPECT_EQ(object->accNavigate(NAVDIR_NEXT, Child(1), &next), S_OK);
    EXPECT_EQ(next.lVal, 2);
    EXPECT_EQ(object->accNavigate(NAVDIR_NEXT, Child(2), &next), S_FALSE);

    window.PostClose();
    window.ShowModal();
    EXPECT_EQ(Name(object.get(), CHILDID_SELF),
              L"(" + std::to_wstring(CO_E_OBJNOTCONNECTED) + L")");
}

TEST_F(WindowsTest, SplashReadsAsItsNameAlone) {
    CShowStartWnd splash;
    ASSERT_NE(splash.CreateDuiWindow(nullptr, "", WS_POPUPWINDOW, WS_EX_TOOLWINDOW), nullptr);
    const AccessiblePtr object = ClientObject(splash.GetHWND());
    ASSERT_TRUE(object);
    EXPECT_EQ(Name(object.get(), CHILDID_SELF), L"Checking for MarlowBridge updates");
    EXPECT_EQ(Role(object.get(), CHILDID_SELF), ROLE_SYSTEM_CLIENT);
    LONG count = -1;
    EXPECT_EQ(object->get_accChildCount(&count), S_OK);
    EXPECT_EQ(count, 0);
}

// The events a screen reader hears from the download window, in order.
struct Heard {
    DWORD event;
    LONG child;
    DWORD time;
};
HWND heardWindow = nullptr;
std::vector<Heard> heard;  // the test's thread only: the hook runs in its message loop

void CALLBACK OnWinEvent(HWINEVENTHOOK, DWORD event, HWND window, LONG object, LONG child, DWORD,
                         DWORD time) {
    if (window == heardWindow && object == OBJID_CLIENT) {
        heard.push_back({event, child, time});
    }
}

// Showing and hiding the window are told; so are the bar's changes, but no
// two of them closer than the schedule allows, and the last one always.
TEST_F(WindowsTest, DownloadWindowTellsItsChangesAFewTimesASecond) {
    CDownLoadWnd window;
    ASSERT_NE(window.CreateDuiWindow(nullptr, "", WS_POPUPWINDOW, WS_EX_TOOLWINDOW), nullptr);
    heard.clear();
    heardWindow = window.GetHWND();
    const HWINEVENTHOOK hook =
        ::SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_VALUECHANGE, nullptr, &OnWinEvent,
                          ::GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_NE(hook, nullptr);
    const auto count = [](DWORD event, LONG child) {
        return std::count_if(heard.begin(), heard.end(),
                             [&](const Heard& h) { return h.event == event && h.child == child; });
    };

    window.ShowWindow(true, false);
    EXPECT_TRUE(PumpUntil([&] { return count(EVENT_OBJECT_SHOW, CHILDID_SELF) == 1; }));

    window.m_nPackageCount = 1;
    DWORD lastChange = 0;
    for (const double now : {100.0, 200.0, 300.0, 400.0}) {
        // As libcurl sends them: a transfer's reports come more than the
        // pace's interval apart, or one comes later that is.
        ::Sleep(static_cast<DWORD>(ProgressPace::kInterval.count()) + 1);
        lastChange = ::GetTickCount();
        window.OnProgress(nullptr, 1000.0, now);
        const int value = static_cast<int>(now / 10);
        ASSERT_TRUE(PumpUntil([&] { return window.m_pProgress->GetValue() == value; }));
    }
    // The last value is told, at once or once its turn comes.
    ASSERT_TRUE(PumpUntil([&] {
        return std::any_of(heard.begin(), heard.end(), [&](const Heard& h) {
            return h.event == EVENT_OBJECT_VALUECHANGE && h.time >= lastChange;
        });
    }));
    std::vector<DWORD> times;
    for (const Heard& h : heard) {
        if (h.event == EVENT_OBJECT_VALUECHANGE) {
            EXPECT_EQ(h.child, 2);
            times.push_back(h.time);
        }
    }
    for (std::size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], 200u) << "value changes " << i - 1 << " and " << i;
    }
    EXPECT_GE(count(EVENT_OBJECT_NAMECHANGE, 1), 1) << "the status line's change";

    window.ShowWindow(false, false);
    EXPECT_TRUE(PumpUntil([&] { return count(EVENT_OBJECT_HIDE, CHILDID_SELF) == 1; }));
    ::UnhookWinEvent(hook);
    window.PostClose();
    window.ShowModal();
}

// A download window that notes, at a message of the test's, whether the
// download was asked to stop by then.
class NotingDownLoadWnd : public CDownLoadWnd {
public:
    static constexpr UINT kNote = WM_APP + 0x3F0;
    std::optional<bool> cancelledAtNote;

protected:
    LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                BOOL& handled) override {
        if (message == kNote) {
            cancelledAtNote = cancelRequested.load();
        }
        return CDownLoadWnd::HandleCustomMessage(message, wParam, lParam, handled);
    }
};

// Keys reach the window through its modal loop. Enter does nothing; Escape
// does what the close box does: the download thread is asked to stop, and
// the window stays until that thread closes it.
TEST_F(WindowsTest, EscapeCancelsTheDownloadAndEnterDoesNothing) {
    NotingDownLoadWnd window;
    ASSERT_NE(window.CreateDuiWindow(nullptr, "", WS_POPUPWINDOW, WS_EX_TOOLWINDOW), nullptr);
    window.PostMessage(WM_KEYDOWN, VK_RETURN);
    window.PostMessage(NotingDownLoadWnd::kNote);
    window.PostMessage(WM_KEYDOWN, VK_ESCAPE);
    // Stands in for the download thread: it closes the window once asked to
    // stop, or gives up after a while.
    std::thread download([&window] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!window.cancelRequested && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        window.PostClose();
    });
    window.ShowModal();
    download.join();
    EXPECT_EQ(window.cancelledAtNote, false) << "Enter asked the download to stop";
    EXPECT_TRUE(window.cancelRequested) << "Escape did not";
    EXPECT_FALSE(window.IsWindowAlive());
}

}  // namespace
