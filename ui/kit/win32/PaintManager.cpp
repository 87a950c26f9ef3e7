/*
 * Loads a skin, draws its controls with GDI+ and puts the result on screen as a layered window.
 * The instance, resource path and package are shared by the whole process and must be set before
 * LoadSkin, which parses the skin, builds the control tree and lays it out. A change in a control
 * comes back through ControlChanged, which posts a message so that Render can draw the whole tree
 * anew into a 32-bit bitmap for UpdateLayeredWindow. Pictures and the font are cached for the
 * current scale, and SetDPI discards them. The message loop and the main monitor's DPI are found
 * here too.
 */
#include "ui/kit/win32/PaintManager.h"

#include <shlwapi.h>

#include "ui/kit/win32/Gdiplus.h"
#include "ui/kit/win32/WideText.h"

#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "archive/ZipReader.h"
#include "platform/AsciiCase.h"

namespace {

// In bytes, 4 MiB. It applies to skin files only; pictures are loaded without a limit.
constexpr std::size_t kMaxSkinFileSize = 4194304;

// Process-wide resources, written before the first window and read after.
struct Resources {
    HINSTANCE instance = nullptr;
    // Either empty or ending in a separator, so that a file name can be appended directly. When
    // empty, names are looked up in the current directory.
    std::string resourcePath;
    // The package's entries by name, read once when the package is set.
    std::optional<std::map<std::string, std::string>> package;
    LANGID langId = ::GetUserDefaultUILanguage();
};

// Created at the first call, so the settings exist however early a setter runs.
Resources& Process() {
    static Resources resources;
    return resources;
}

// Gives nullopt when the file cannot be opened or is larger than limit. An empty file gives an
// empty string, which callers must tell apart from a failure.
std::optional<std::string> ReadFileBytes(const std::string& path, std::size_t limit) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    std::string content = bytes.str();
    if (content.size() > limit) {
        return std::nullopt;
    }
    return content;
}

// A skin file: from the package when there is one, else from the resource path.
std::optional<std::string> LoadSkinFile(const std::string& name) {
    const Resources& resources = Process();
    // Once a package is set, a skin file missing from it is not looked for on disk, even if the
    // package turned out empty.
    if (resources.package) {
        const auto found = resources.package->find(name);
        if (found == resources.package->end() || found->second.size() > kMaxSkinFileSize) {
            return std::nullopt;
        }
        return found->second;
    }
    return ReadFileBytes(resources.resourcePath + name, kMaxSkinFileSize);
}

// A picture: from the package, else a file of that name in the current directory.
std::optional<std::string> LoadPictureBytes(const std::string& name) {
    const Resources& resources = Process();
    if (resources.package) {
        const auto found = resources.package->find(name);
        // A picture missing from the package falls through to the current directory, unlike a skin
        // file. The resource path is tried only when there is no package.
        if (found != resources.package->end()) {
            return found->second;
        }
    } else if (auto bytes = ReadFileBytes(resources.resourcePath + name, SIZE_MAX)) {
        return bytes;
    }
    return ReadFileBytes(name, SIZE_MAX);
}

// Has to run before any other GDI+ object is made, so each manager calls it in its constructor;
// call_once lets only the first call start GDI+.
void StartGdiplus() {
    static std::once_flag once;
    std::call_once(once, [] {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        // Kept for the life of the process: the kit's windows draw until it ends.
        Gdiplus::GdiplusStartup(&token, &input, nullptr);
    });
}

Gdiplus::Color ToGdiplus(const ui::Color& color) {
    return Gdiplus::Color(color.alpha, color.red, color.green, color.blue);
}

// Lets a unique_ptr hold a COM stream, which has to be released, not deleted.
struct StreamReleaser {
    void operator()(IStream* stream) const { stream->Release(); }
};

}  // namespace

void CPaintManagerUI::SetInstance(HINSTANCE instance) {
    Process().instance = instance;
}

HINSTANCE CPaintManagerUI::GetInstance() {
    return Process().instance;
}

std::string CPaintManagerUI::GetInstancePath() {
    // One byte more than the call may fill, and zeroed, so the path is terminated even when it is
    // cut.
    char path[MAX_PATH + 1] = {};
    ::GetModuleFileNameA(Process().instance, path, MAX_PATH);
    std::string directory = path;
    // Keeps the last backslash: "C:\App\run.exe" gives "C:\App\". Without a backslash, rfind gives
    // npos, adding 1 wraps it to 0, and the result is empty.
    return directory.substr(0, directory.rfind('\\') + 1);
}

HINSTANCE CPaintManagerUI::GetResourceDll() {
    return Process().instance;
}

void CPaintManagerUI::SetResourcePath(const std::string& path) {
    Process().resourcePath = path;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') {
        Process().resourcePath += '\\';
    }
}

// Where skins and pictures come from is decided by SetResourceZip alone.
void CPaintManagerUI::SetResourceType(int) {}

// Extracts every entry at once into strings of its own, so neither the archive nor the caller's
// data is needed after the call. A further call replaces the whole package.
void CPaintManagerUI::SetResourceZip(const void* data, unsigned size, const std::string& password) {
    std::map<std::string, std::string> entries;
    if (auto archive = ZipReader::OpenMemory(static_cast<const char*>(data), size)) {
        archive->SetPassword(password);
        ZipReader::Entry entry;
        for (bool more = archive->First(entry); more; more = archive->Next(entry)) {
            // An entry that cannot be extracted is left out and later counts as not found; where
            // two entries share a name, the later one replaces the earlier.
            if (auto content = archive->ExtractToBuffer(entry)) {
                // The length comes from the entry because the content is binary and may hold zero
                // bytes.
                entries[entry.name].assign(content.get(),
                                           static_cast<std::size_t>(entry.uncompressedSize));
            }
        }
    }
    // A package that is no readable ZIP archive holds no skin file.
    Process().package = std::move(entries);
}

LANGID CPaintManagerUI::GetLangID() {
    return Process().langId;
}

CPaintManagerUI::CPaintManagerUI() {
    StartGdiplus();
}

CPaintManagerUI::~CPaintManagerUI() = default;

// Returns false when the file is missing, is no valid skin or has no root control. On success the
// window has its size at 100 % and the controls are laid out, but nothing is drawn yet.
bool CPaintManagerUI::LoadSkin(HWND window, const std::string& skinFile) {
    window_ = window;
    const auto xml = LoadSkinFile(skinFile);
    if (!xml) {
        return false;
    }
    skin_ = ui::ParseSkin(*xml);
    if (!skin_ || !skin_->root) {
        return false;
    }
    // The manager passes itself as observer, which is how SetText and SetValue lead to a redraw.
    root_ = ui::BuildControls(*skin_->root, this);
    // Gets a bare pointer to the tree that root_ owns, so the tree has to be built first.
    accessibility_.Attach(window_, root_.get());
    ::SetWindowPos(window_, nullptr, 0, 0, skin_->width, skin_->height,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    LayOut();
    return true;
}

ui::CControlUI* CPaintManagerUI::FindControl(const std::string& name) {
    return root_ ? root_->FindControl(name) : nullptr;
}

// Resizes, lays out and draws at once. At 144 DPI the scale is 150, and a skin of 400 by 300 gets
// a window of 600 by 450.
void CPaintManagerUI::SetDPI(int dpi) {
    scale_ = ui::ScaleForDpi(dpi);
    // The cache is keyed by the unscaled name, so pictures of the old scale would otherwise be
    // found again; the font has its scaled size built in.
    pictures_.clear();
    font_.reset();
    if (skin_) {
        ::SetWindowPos(window_, nullptr, 0, 0, ui::ScaleLength(skin_->width, scale_),
                       ui::ScaleLength(skin_->height, scale_),
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    LayOut();
    Render();
}

void CPaintManagerUI::LayOut() {
    if (root_ && skin_) {
        root_->SetPos(
            {0, 0, ui::ScaleLength(skin_->width, scale_), ui::ScaleLength(skin_->height, scale_)},
            scale_);
    }
}

bool CPaintManagerUI::IsDragPoint(int x, int y) const {
    if (!skin_ || !root_) {
        return false;
    }
    const ui::Rect& caption = skin_->caption;
    const int width = ui::ScaleLength(skin_->width, scale_);
    // The caption is not a plain rectangle: left, top and right are distances from the window's
    // edges, and bottom is the lower limit counted from the top. With "0,0,30,40" in a window 400
    // wide, x from 0 to 369 and y from 0 to 39 drag.
    const ui::Rect area{ui::ScaleLength(caption.left, scale_), ui::ScaleLength(caption.top, scale_),
                        width - ui::ScaleLength(caption.right, scale_),
                        ui::ScaleLength(caption.bottom, scale_)};
    if (!area.Contains(x, y)) {
        return false;
    }
    const ui::CControlUI* control = root_->ControlAt(x, y);
    // Labels, pictures and layouts in the caption drag the window; only a progress bar does not.
    return control == nullptr || control->skin().kind != ui::ControlKind::Progress;
}

void CPaintManagerUI::ControlChanged() {
    // Several changes in a row are drawn once.
    if (!renderPending_ && window_ != nullptr) {
        // The flag is set only if the message was really posted, so after a failed post the next
        // change tries again. Render clears it.
        renderPending_ = ::PostMessageA(window_, kRenderMessage, 0, 0) != FALSE;
    }
}

// Returns a pointer owned by the cache, valid until SetDPI clears it, or null when the picture
// cannot be loaded.
Gdiplus::Bitmap* CPaintManagerUI::Picture(const std::string& name) {
    for (const auto& [cached, bitmap] : pictures_) {
        if (cached == name) {
            return bitmap.get();
        }
    }
    std::optional<std::string> bytes;
    if (scale_ != 100) {
        bytes = LoadPictureBytes(ui::ScaledPictureName(name, scale_));
    }
    if (!bytes) {
        bytes = LoadPictureBytes(name);
    }
    std::unique_ptr<Gdiplus::Bitmap> bitmap;
    if (bytes) {
        // SHCreateMemStream copies the bytes, so the stream does not depend on the string, which
        // is gone at the end of the function.
        std::unique_ptr<IStream, StreamReleaser> stream(::SHCreateMemStream(
            reinterpret_cast<const BYTE*>(bytes->data()), static_cast<UINT>(bytes->size())));
        if (stream) {
            bitmap.reset(Gdiplus::Bitmap::FromStream(stream.get()));
            // FromStream can return an object even for data that is no picture; only its status
            // tells.
            if (bitmap && bitmap->GetLastStatus() != Gdiplus::Ok) {
                bitmap.reset();
            }
        }
    }
    // A failed load is stored as null too, so a missing picture is not searched for again at each
    // drawing.
    pictures_.emplace_back(name, std::move(bitmap));
    return pictures_.back().second.get();
}

// Makes the font at first use and keeps it until the scale changes. Returns null without a skin or
// when no face at all yields a font.
Gdiplus::Font* CPaintManagerUI::DefaultFont() {
    if (font_ || !skin_) {
        return font_.get();
    }
    // Without a font marked as default these initial values stay: no name and size 12. If several
    // are marked, the last one wins.
    ui::SkinFont skin;
    for (const auto& font : skin_->fonts) {
        if (font.isDefault) {
            skin = font;
        }
    }
    // The size is in pixels, not points: 12 at 150 percent makes a font of 18 pixels.
    const float size = static_cast<float>(ui::ScaleLength(skin.size, scale_));
    auto make = [&](const Gdiplus::FontFamily& family) {
        // Does nothing once a font exists, so the order of the calls below is the order of
        // preference. A face that lacks the regular style fails the second check and the next one
        // is tried.
        if (family.GetLastStatus() == Gdiplus::Ok && !font_) {
            auto font = std::make_unique<Gdiplus::Font>(&family, size, Gdiplus::FontStyleRegular,
                                                        Gdiplus::UnitPixel);
            if (font->GetLastStatus() == Gdiplus::Ok) {
                font_ = std::move(font);
            }
        }
    };
    // The skin's face; where the system lacks it (or the ANSI code page
    // cannot name it), common faces, then any installed one.
    for (const std::wstring& name :
         {ToWide(skin.name, CP_ACP), std::wstring(L"Microsoft YaHei"), std::wstring(L"Segoe UI"),
          std::wstring(L"Tahoma"), std::wstring(L"Arial")}) {
        make(Gdiplus::FontFamily(name.c_str()));
    }
    if (const Gdiplus::FontFamily* generic = Gdiplus::FontFamily::GenericSansSerif()) {
        // The generic family belongs to GDI+ and is not deleted here.
        make(*generic);
    }
    if (!font_) {
        Gdiplus::InstalledFontCollection installed;
        const INT count = installed.GetFamilyCount();
        // GetFamilies fills an array supplied by the caller, so it has to be sized first; found
        // then tells how many entries are usable.
        std::vector<Gdiplus::FontFamily> families(static_cast<std::size_t>(std::max(count, 0)));
        INT found = 0;
        if (count > 0) {
            installed.GetFamilies(count, families.data(), &found);
        }
        for (INT i = 0; i < found && !font_; ++i) {
            make(families[static_cast<std::size_t>(i)]);
        }
    }
    return font_.get();
}

// Draws the background picture, then the label's text or the bar's fill, then the children, which
// therefore cover their parent. The context is the Gdiplus::Graphics that Render passes in.
void CPaintManagerUI::DrawControl(void* context, const ui::CControlUI& control) {
    auto& graphics = *static_cast<Gdiplus::Graphics*>(context);
    const ui::Rect& pos = control.GetPos();
    const ui::SkinControl& skin = control.skin();
    if (!skin.backgroundImage.empty()) {
        if (Gdiplus::Bitmap* picture = Picture(skin.backgroundImage)) {
            graphics.DrawImage(picture,
                               Gdiplus::Rect(pos.left, pos.top, pos.Width(), pos.Height()));
        }
    }
    if (skin.kind == ui::ControlKind::Label && !control.GetText().empty()) {
        // The text padding shrinks the control's rectangle to the area of the text; it is scaled
        // like every other length of the skin.
        const ui::Rect inset{pos.left + ui::ScaleLength(skin.textPadding.left, scale_),
                             pos.top + ui::ScaleLength(skin.textPadding.top, scale_),
                             pos.right - ui::ScaleLength(skin.textPadding.right, scale_),
                             pos.bottom - ui::ScaleLength(skin.textPadding.bottom, scale_)};
        Gdiplus::StringFormat format;
        format.SetLineAlignment(skin.centerVertically ? Gdiplus::StringAlignmentCenter
                                                      : Gdiplus::StringAlignmentNear);
        format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
        Gdiplus::SolidBrush brush(ToGdiplus(skin.textColor));
        // Control texts are in the ANSI code page, while GDI+ takes only wide strings.
        const std::wstring text = ToWide(control.GetText(), CP_ACP);
        graphics.DrawString(
            text.c_str(), static_cast<INT>(text.size()), DefaultFont(),
            Gdiplus::RectF(static_cast<float>(inset.left), static_cast<float>(inset.top),
                           static_cast<float>(inset.Width()), static_cast<float>(inset.Height())),
            &format, &brush);
    }
    // The fore colour's default has alpha 0, so a bar whose skin names no colour gets no fill.
    if (skin.kind == ui::ControlKind::Progress && skin.foreColor.alpha != 0) {
        const auto& bar = static_cast<const ui::CProgressUI&>(control);
        const int fill = bar.FillWidth(pos.Width());
        if (fill > 0) {
            // The fill is clipped to the bar's rounded rectangle.
            const float rx = static_cast<float>(ui::ScaleLength(skin.roundWidth, scale_));
            const float ry = static_cast<float>(ui::ScaleLength(skin.roundHeight, scale_));
            const float l = static_cast<float>(pos.left), t = static_cast<float>(pos.top);
            const float r = static_cast<float>(pos.right), b = static_cast<float>(pos.bottom);
            Gdiplus::GraphicsPath outline;
            if (rx > 0 && ry > 0) {
                // AddArc takes the box around a full ellipse, so the skin's numbers are corner
                // diameters: 10 gives a radius of 5. Angles run clockwise from the right, so 180
                // with a sweep of 90 is the top left corner, and the other three follow clockwise.
                outline.AddArc(l, t, rx, ry, 180, 90);
                outline.AddArc(r - rx, t, rx, ry, 270, 90);
                outline.AddArc(r - rx, b - ry, rx, ry, 0, 90);
                outline.AddArc(l, b - ry, rx, ry, 90, 90);
                outline.CloseFigure();
            } else {
                outline.AddRectangle(Gdiplus::RectF(l, t, r - l, b - t));
            }
            // Only the ends of the bar are rounded by this; a fill that stops in the middle has a
            // straight right edge.
            graphics.SetClip(&outline);
            Gdiplus::SolidBrush brush(ToGdiplus(skin.foreColor));
            graphics.FillRectangle(&brush, pos.left, pos.top, fill, pos.Height());
            // Without the reset, everything drawn later would be cut to this bar.
            graphics.ResetClip();
        }
    }
    for (const auto& child : control.children()) {
        DrawControl(context, *child);
    }
}

// Draws the whole window, not just what changed. It does nothing until a skin is loaded and its
// scaled size is positive.
void CPaintManagerUI::Render() {
    // Cleared before anything else, even when nothing can be drawn, so that the next change posts
    // a new message.
    renderPending_ = false;
    if (!root_ || !skin_ || window_ == nullptr) {
        return;
    }
    const int width = ui::ScaleLength(skin_->width, scale_);
    const int height = ui::ScaleLength(skin_->height, scale_);
    if (width <= 0 || height <= 0) {
        return;
    }
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP surface = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (surface != nullptr && bits != nullptr) {
        HGDIOBJ previous = ::SelectObject(memory, surface);
        {
            // Draws straight into the memory of the DIB section. Rows of 32-bit pixels need no
            // padding, so the stride is width * 4. Premultiplied alpha is the format
            // UpdateLayeredWindow expects. The inner block ends both GDI+ objects before the
            // pixels are read.
            Gdiplus::Bitmap canvas(width, height, width * 4, PixelFormat32bppPARGB,
                                   static_cast<BYTE*>(bits));
            Gdiplus::Graphics graphics(&canvas);
            // Starts fully transparent, so what no control paints lets the desktop show through.
            graphics.Clear(Gdiplus::Color(0, 0, 0, 0));
            graphics.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
            graphics.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
            graphics.SetTextRenderingHint(
                static_cast<Gdiplus::TextRenderingHint>(skin_->textRenderingHint));
            DrawControl(&graphics, *root_);
        }
        const auto* pixels = static_cast<const std::uint32_t*>(bits);
        // Keeps a copy of the pixels, row by row from the top, because the bitmap is deleted at
        // the end.
        frame_.assign(pixels, pixels + static_cast<std::size_t>(width) * height);

        // The current position is passed back unchanged, so the update sets the size and picture
        // without moving the window.
        RECT rect;
        ::GetWindowRect(window_, &rect);
        POINT position{rect.left, rect.top};
        SIZE size{width, height};
        POINT origin{0, 0};
        // With a constant alpha of 255, the alpha of each pixel alone decides what shows through.
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        ::UpdateLayeredWindow(window_, screen, &position, &size, memory, &origin, 0, &blend,
                              ULW_ALPHA);
        ::SelectObject(memory, previous);
    }
    // By now the old bitmap is selected back into the memory DC; GDI does not delete one that is
    // still selected.
    if (surface != nullptr) {
        ::DeleteObject(surface);
    }
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
}

void CPaintManagerUI::MessageLoop() {
    MSG message;
    // GetMessage gives 0 for WM_QUIT and -1 for an error; comparing with > 0 ends the loop on
    // both.
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
}

// Returns the primary monitor's DPI, and 96 where it cannot be found out, so the result is always
// positive and can go straight to SetDPI.
int CDPI::GetMainMonitorDPI() {
    using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
    constexpr int kEffectiveDpi = 0;
    constexpr int kDefaultDpi = 96;
    // Looked up at run time, since a fixed import would keep the program from starting on a
    // Windows without this DLL or function.
    HMODULE shcore = ::LoadLibraryA("shcore.dll");
    const auto getDpiForMonitor =
        shcore ? reinterpret_cast<GetDpiForMonitorFunction>(
                     reinterpret_cast<void*>(::GetProcAddress(shcore, "GetDpiForMonitor")))
               : nullptr;
    if (getDpiForMonitor == nullptr) {
        // Before Windows 8.1: the system DPI.
        HDC screen = ::GetDC(nullptr);
        const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSX) : kDefaultDpi;
        ::ReleaseDC(nullptr, screen);
        return dpi > 0 ? dpi : kDefaultDpi;
    }
    // The point 0,0 is the top left corner of the primary monitor.
    const HMONITOR monitor = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    UINT x = 0;
    UINT y = 0;
    // Only x is used, as the effective DPI is the same in both directions. On failure the message
    // box holds the caller until it is dismissed.
    if (FAILED(getDpiForMonitor(monitor, kEffectiveDpi, &x, &y)) || x == 0) {
        ::MessageBoxA(nullptr, "GetDpiForMonitor failed", "Notification", MB_OK);
        return kDefaultDpi;
    }
    return static_cast<int>(x);
}
