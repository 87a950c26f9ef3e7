/*
 * Builds the tree of controls from a parsed skin, lays it out in window pixels and keeps each
 * control's changing text or value. BuildControls creates the tree, SetPos on the root then places
 * every control from the top down, and only after that do GetPos and ControlAt give useful
 * answers. SetText and SetValue report a real change to the one observer the whole tree shares,
 * which must outlive the tree. Lengths stay at 100 % in the skin and are scaled at each layout.
 */
#include "ui/kit/Controls.h"

#include <algorithm>

namespace ui {

CControlUI::CControlUI(const SkinControl& skin, ControlObserver* observer)
    : skin_(skin), observer_(observer), text_(skin.text) {
    // BuildControls turns the skin's children into controls of their own in children_; without
    // this, every ancestor would also carry a copy of its whole subtree.
    skin_.children.clear();
}

void CControlUI::SetText(const std::string& text) {
    if (text_ != text) {
        text_ = text;
        Changed();
    }
}

void CControlUI::Changed() {
    if (observer_ != nullptr) {
        observer_->ControlChanged();
    }
}

// The plain control gives each child its own full rectangle, so several children lie on top of
// each other and their padding is not applied.
void CControlUI::SetPos(const Rect& rect, int scale) {
    pos_ = rect;
    for (auto& child : children_) {
        child->SetPos(rect, scale);
    }
}

CControlUI* CControlUI::FindControl(const std::string& name) {
    // The search is depth first and returns the first match in skin order, so a name used twice
    // finds only the earlier control.
    if (skin_.name == name) {
        return this;
    }
    for (auto& child : children_) {
        if (CControlUI* found = child->FindControl(name)) {
            return found;
        }
    }
    return nullptr;
}

const CControlUI* CControlUI::ControlAt(int x, int y) const {
    // A child is looked at only when the point lies in its parent, and where children overlap the
    // first in skin order is returned.
    if (!pos_.Contains(x, y)) {
        return nullptr;
    }
    for (const auto& child : children_) {
        if (const CControlUI* found = child->ControlAt(x, y)) {
            return found;
        }
    }
    return this;
}

void CVerticalLayoutUI::SetPos(const Rect& rect, int scale) {
    pos_ = rect;
    int fixed = 0;
    int flexible = 0;
    for (const auto& child : children_) {
        const SkinControl& c = child->skin();
        fixed += ScaleLength(c.padding.top + c.padding.bottom, scale);
        if (c.height) {
            fixed += ScaleLength(*c.height, scale);
        } else {
            ++flexible;
        }
    }
    // With a height of 300, fixed parts of 100 and two flexible children, each gets 100. When the
    // fixed parts exceed the height the share is 0, not negative. Pixels lost in the division stay
    // empty at the bottom.
    const int share = flexible > 0 ? std::max(0, rect.Height() - fixed) / flexible : 0;
    int y = rect.top;
    for (auto& child : children_) {
        const SkinControl& c = child->skin();
        y += ScaleLength(c.padding.top, scale);
        const int height = c.height ? ScaleLength(*c.height, scale) : share;
        child->SetPos({rect.left + ScaleLength(c.padding.left, scale), y,
                       rect.right - ScaleLength(c.padding.right, scale), y + height},
                      scale);
        y += height + ScaleLength(c.padding.bottom, scale);
    }
}

void CHorizontalLayoutUI::SetPos(const Rect& rect, int scale) {
    pos_ = rect;
    const int count = static_cast<int>(children_.size());
    for (int i = 0; i < count; ++i) {
        const SkinControl& c = children_[static_cast<size_t>(i)]->skin();
        // Both edges are computed from the full width, so neighbours meet without a gap: three
        // children in 100 pixels get 0..33, 33..66 and 66..100.
        const int left = rect.left + rect.Width() * i / count;
        const int right = rect.left + rect.Width() * (i + 1) / count;
        children_[static_cast<size_t>(i)]->SetPos(
            {left + ScaleLength(c.padding.left, scale),
             rect.top + ScaleLength(c.padding.top, scale),
             right - ScaleLength(c.padding.right, scale),
             rect.bottom - ScaleLength(c.padding.bottom, scale)},
            scale);
    }
}

CProgressUI::CProgressUI(const SkinControl& skin, ControlObserver* observer)
    : CControlUI(skin, observer), value_(skin.value) {}

void CProgressUI::SetValue(int value) {
    if (value == value_ || value < skin_.minimum || value > skin_.maximum) {
        return;
    }
    value_ = value;
    Changed();
}

int CProgressUI::FillWidth(int width) const {
    const int range = skin_.maximum - skin_.minimum;
    if (range <= 0) {
        return 0;
    }
    // The product is taken in 64 bits so that it cannot overflow. In a bar of 200 pixels with
    // range 0..100, a value of 45 fills 90.
    return static_cast<int>(static_cast<long long>(width) * (value_ - skin_.minimum) / range);
}

std::unique_ptr<CControlUI> BuildControls(const SkinControl& skin, ControlObserver* observer) {
    std::unique_ptr<CControlUI> control;
    switch (skin.kind) {
        case ControlKind::VerticalLayout:
            control = std::make_unique<CVerticalLayoutUI>(skin, observer);
            break;
        case ControlKind::HorizontalLayout:
            control = std::make_unique<CHorizontalLayoutUI>(skin, observer);
            break;
        case ControlKind::Label:
            control = std::make_unique<CLabelUI>(skin, observer);
            break;
        case ControlKind::Progress:
            control = std::make_unique<CProgressUI>(skin, observer);
            break;
        case ControlKind::Control:
            control = std::make_unique<CControlUI>(skin, observer);
            break;
    }
    // Children are added in skin order, which layout, search and drawing all follow.
    for (const auto& child : skin.children) {
        control->children_.push_back(BuildControls(child, observer));
    }
    return control;
}

int ScaleForDpi(int dpi) {
    // Adding 48, half the divisor, rounds to nearest: 144 DPI gives 14448 / 96 = 150.
    return (dpi * 100 + 48) / 96;
}

int ScaleLength(int length, int scale) {
    // A length of 15 at 150 percent gives 2250 / 100 = 22.
    return length * scale / 100;
}

std::string ScaledPictureName(const std::string& name, int scale) {
    if (scale == 100) {
        return name;
    }
    std::string scaled;
    for (const char c : name) {
        if (c == '.') {
            scaled += "@" + std::to_string(scale) + ".";
        } else {
            scaled += c;
        }
    }
    return scaled;
}

}  // namespace ui
