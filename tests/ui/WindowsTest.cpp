// The real windows under Wine: created from the packed skin, sized for the
// display's DPI, drawn into their layered surfaces.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "DeploymentSettings.h"
#include "support/TestFiles.h"
#include "ui/DownLoadWnd.h"
#include "ui/ShowStartWnd.h"
#include "ui/kit/win32/Gdiplus.h"
#include "ui/kit/win32/PaintManager.h"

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

class WindowsTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        CPaintManagerUI::SetInstance(::GetModuleHandleA(nullptr));
        ASSERT_FALSE(SkinPackage().empty()) << AUTOUPDATE_SKIN_PACKAGE;
        CPaintManagerUI::SetResourceZip(SkinPackage().data(),
                                        static_cast<unsigned>(SkinPackage().size()),
                                        settings::kSkinPassword);
    }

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

    // Enter and Escape do nothing. A close by the user while the download
    // runs asks the download thread to stop; the window stays until that
    // thread's close, its last use of it.
    window.PostMessage(WM_KEYDOWN, VK_RETURN);
    window.PostMessage(WM_KEYDOWN, VK_ESCAPE);
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        ::DispatchMessageA(&message);
    }
    EXPECT_FALSE(window.cancelRequested);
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

}  // namespace
