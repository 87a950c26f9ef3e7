#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/kit/Controls.h"
#include "ui/kit/Skin.h"
#include "ui/kit/win32/WindowAccessibility.h"

namespace Gdiplus {
class Bitmap;
class Font;
}  // namespace Gdiplus

// The kit's per-window painter and its process-wide resources: the module
// instance, where skins and pictures come from, and the user's UI language.
// The process-wide values are set on the main thread before any window
// exists and only read afterwards, so the two UI threads share them safely;
// pictures and fonts are held per window, since GDI+ objects must not be
// used by two threads at once.
class CPaintManagerUI : public ui::ControlObserver {
public:
    static void SetInstance(HINSTANCE instance);
    static HINSTANCE GetInstance();
    // The executable's directory with a trailing backslash.
    static std::string GetInstancePath();
    static HINSTANCE GetResourceDll();
    static void SetResourcePath(const std::string& path);
    static void SetResourceType(int type);
    // The skin package, opened in place once; data must stay valid until
    // the process ends.
    static void SetResourceZip(const void* data, unsigned size, const std::string& password);
    // The user's default UI language, recorded at start-up.
    static LANGID GetLangID();
    // Runs the calling thread's messages until WM_QUIT.
    static void MessageLoop();

    CPaintManagerUI();
    ~CPaintManagerUI();
    CPaintManagerUI(const CPaintManagerUI&) = delete;
    CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

    // Reads the skin and builds the window's controls; false when the skin
    // cannot be read or parsed.
    bool LoadSkin(HWND window, const std::string& skinFile);
    ui::CControlUI* FindControl(const std::string& name);
    // Scale = dpi x 100 / 96: the window is resized in proportion and its
    // pictures and fonts loaded again for the scale.
    void SetDPI(int dpi);
    // Whether a press at this client point drags the window.
    bool IsDragPoint(int x, int y) const;
    // Draws the window into its layered surface.
    void Render();
    void ControlChanged() override;

    // What screen readers are told of the window.
    WindowAccessibility& Accessibility() { return accessibility_; }

    // The premultiplied BGRA pixels of the last frame, row by row.
    const std::vector<std::uint32_t>& LastFrame() const { return frame_; }

private:
    void LayOut();
    void DrawControl(void* graphics, const ui::CControlUI& control);
    Gdiplus::Bitmap* Picture(const std::string& name);
    Gdiplus::Font* DefaultFont();

    HWND window_ = nullptr;
    std::optional<ui::SkinWindow> skin_;
    std::unique_ptr<ui::CControlUI> root_;
    int scale_ = 100;
    bool renderPending_ = false;
    std::vector<std::pair<std::string, std::unique_ptr<Gdiplus::Bitmap>>> pictures_;
    std::unique_ptr<Gdiplus::Font> font_;
    std::vector<std::uint32_t> frame_;
    WindowAccessibility accessibility_;
};

// Effective DPI of the monitor at the screen's origin; 96 when it cannot be
// read.
class CDPI {
public:
    static int GetMainMonitorDPI();
};

// Posted to a kit window to draw it again once its controls have changed.
inline constexpr UINT kRenderMessage = WM_APP + 0x100;
