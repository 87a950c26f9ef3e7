#pragma once

#include <string>
#include <vector>

#include "ui/kit/Controls.h"

// What a screen reader is shown of a window: its labels as static text and
// its progress bars with their value in percent, in the skin's order.
// Layouts, pictures and anything else the kit draws are left out, so the
// skin alone decides what there is to hear.
namespace ui {

enum class AccessibleRole { StaticText, ProgressBar };

struct AccessibleElement {
    AccessibleRole role;
    const CControlUI* control;

    // A label's text; a bar has no name.
    std::string Name() const;
    // A bar's value, such as "45%"; a label has none.
    std::string Value() const;
    // What a change of is told to screen readers: the name of a label, the
    // value of a bar.
    std::string Shown() const { return role == AccessibleRole::StaticText ? Name() : Value(); }
};

std::vector<AccessibleElement> AccessibleElements(const CControlUI& root);

// The bar's value as a whole percentage of its range, cut toward zero.
int ProgressPercent(const CProgressUI& bar);

}  // namespace ui
