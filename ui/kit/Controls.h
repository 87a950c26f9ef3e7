#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ui/kit/Skin.h"

// The controls of a window, built from its skin. They are touched only on
// the thread that owns their window.
namespace ui {

class ControlObserver {
public:
    // A control's look changed: the window draws itself again.
    virtual void ControlChanged() = 0;

protected:
    ~ControlObserver() = default;
};

class CControlUI;
std::unique_ptr<CControlUI> BuildControls(const SkinControl& skin, ControlObserver* observer);

class CControlUI {
public:
    explicit CControlUI(const SkinControl& skin, ControlObserver* observer);
    virtual ~CControlUI() = default;
    CControlUI(const CControlUI&) = delete;
    CControlUI& operator=(const CControlUI&) = delete;

    const SkinControl& skin() const { return skin_; }
    const std::string& GetName() const { return skin_.name; }
    const std::string& GetText() const { return text_; }
    void SetText(const std::string& text);

    // The control's rectangle in window pixels, from the last layout.
    const Rect& GetPos() const { return pos_; }
    // Places the control in rect and lays out its children at scale percent.
    virtual void SetPos(const Rect& rect, int scale);

    CControlUI* FindControl(const std::string& name);
    // The deepest control under a point, or null.
    const CControlUI* ControlAt(int x, int y) const;

    const std::vector<std::unique_ptr<CControlUI>>& children() const { return children_; }

protected:
    friend std::unique_ptr<CControlUI> BuildControls(const SkinControl&, ControlObserver*);
    void Changed();

    SkinControl skin_;
    ControlObserver* observer_;
    std::string text_;
    Rect pos_;
    std::vector<std::unique_ptr<CControlUI>> children_;
};

// Stacks its children from top to bottom: a child with a height gets it, the
// others share what is left equally; each spans the width less its padding.
class CVerticalLayoutUI : public CControlUI {
public:
    using CControlUI::CControlUI;
    void SetPos(const Rect& rect, int scale) override;
};

// Places its children side by side, sharing the width equally.
class CHorizontalLayoutUI : public CControlUI {
public:
    using CControlUI::CControlUI;
    void SetPos(const Rect& rect, int scale) override;
};

class CLabelUI : public CControlUI {
public:
    using CControlUI::CControlUI;
};

class CProgressUI : public CControlUI {
public:
    explicit CProgressUI(const SkinControl& skin, ControlObserver* observer);

    int GetValue() const { return value_; }
    // Ignored when equal to the current value or outside minimum..maximum.
    void SetValue(int value);
    // Width of the filled part for a bar of width pixels.
    int FillWidth(int width) const;

private:
    int value_;
};

std::unique_ptr<CControlUI> BuildControls(const SkinControl& skin, ControlObserver* observer);

// Scale in percent for a DPI: dpi x 100 / 96, rounded to the nearest integer.
int ScaleForDpi(int dpi);
// A length at 100 % taken to scale percent, fractions cut.
int ScaleLength(int length, int scale);
// The picture for a scale: every "." of the name becomes "@<scale>."
// ("bg.png" at 150 is "bg@150.png"); the name itself at 100.
std::string ScaledPictureName(const std::string& name, int scale);

}  // namespace ui
