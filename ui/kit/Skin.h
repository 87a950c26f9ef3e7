#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The skin files' model: what a window and its controls look like at 100 %,
// read from the skin XML. Every text is held in the ANSI code page.
namespace ui {

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const Rect&) const = default;
};

struct Color {
    std::uint8_t alpha = 0;
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    bool operator==(const Color&) const = default;
};

// "#AARRGGBB".
std::optional<Color> ParseColor(const std::string& text);
// "l,t,r,b" (missing numbers read as 0).
Rect ParseRect(const std::string& text);

struct SkinFont {
    int id = -1;
    std::string name;
    int size = 12;
    bool shared = false;
    bool isDefault = false;
};

enum class ControlKind { Control, VerticalLayout, HorizontalLayout, Label, Progress };

struct SkinControl {
    ControlKind kind = ControlKind::Control;
    std::string name;
    std::string backgroundImage;  // the package entry of bkimage's file
    std::optional<int> height;
    Rect padding;
    std::string text;
    Color textColor{0xFF, 0, 0, 0};
    Rect textPadding;
    bool centerVertically = false;
    int minimum = 0;
    int maximum = 100;
    int value = 0;
    Color foreColor;
    int roundWidth = 0;
    int roundHeight = 0;
    std::vector<SkinControl> children;
};

struct SkinWindow {
    int width = 0;
    int height = 0;
    Rect caption;
    bool layered = false;
    bool gdiplusText = false;
    int textRenderingHint = 0;
    std::vector<SkinFont> fonts;
    std::optional<SkinControl> root;
};

// Parses a skin file (UTF-8, a byte-order mark skipped); nullopt when it is
// not XML or its root is not a Window. Attribute names and "true" match
// without regard to case.
std::optional<SkinWindow> ParseSkin(const std::string& xml);

}  // namespace ui
