/*
 * Walks a tree of controls depth first, a parent before its children, and lists its labels and
 * progress bars. Each element only points to its control, so the list must not outlive the tree;
 * Name and Value read the control afresh at each call.
 */
#include "ui/kit/AccessibleElements.h"

namespace ui {

namespace {

void Collect(const CControlUI& control, std::vector<AccessibleElement>& elements) {
    if (dynamic_cast<const CLabelUI*>(&control) != nullptr) {
        elements.push_back({AccessibleRole::StaticText, &control});
    } else if (dynamic_cast<const CProgressUI*>(&control) != nullptr) {
        elements.push_back({AccessibleRole::ProgressBar, &control});
    }
    for (const auto& child : control.children()) {
        Collect(*child, elements);
    }
}

}  // namespace

std::string AccessibleElement::Name() const {
    return role == AccessibleRole::StaticText ? control->GetText() : std::string();
}

std::string AccessibleElement::Value() const {
    if (role != AccessibleRole::ProgressBar) {
        return {};
    }
    // The cast relies on the role: Collect gives ProgressBar only to a control that passed the
    // dynamic_cast.
    return std::to_string(ProgressPercent(static_cast<const CProgressUI&>(*control))) + "%";
}

std::vector<AccessibleElement> AccessibleElements(const CControlUI& root) {
    std::vector<AccessibleElement> elements;
    Collect(root, elements);
    return elements;
}

int ProgressPercent(const CProgressUI& bar) {
    const long long range = static_cast<long long>(bar.skin().maximum) - bar.skin().minimum;
    if (range <= 0) {
        return 0;
    }
    // For a range of 50..250 and a value of 140 this is 90 * 100 / 200 = 45.
    return static_cast<int>((static_cast<long long>(bar.GetValue()) - bar.skin().minimum) * 100 /
                            range);
}

}  // namespace ui
