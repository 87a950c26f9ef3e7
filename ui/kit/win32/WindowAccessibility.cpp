#include "ui/kit/win32/WindowAccessibility.h"

#include <algorithm>

WindowAccessibility::~WindowAccessibility() {
    Detach();
}

void WindowAccessibility::Attach(HWND window, const ui::CControlUI* root) {
    window_ = window;
    root_ = root;
    ControlsChanged();
}

void WindowAccessibility::Detach() {
    if (window_ != nullptr) {
        ::KillTimer(window_, kAnnouncementTimer);
    }
    if (accessible_ != nullptr) {
        accessible_->Disconnect();
        accessible_->Release();
        accessible_ = nullptr;
    }
    root_ = nullptr;
}

void WindowAccessibility::SetName(const std::string& name) {
    name_ = name;
    if (window_ != nullptr) {
        ::SetWindowTextA(window_, name.c_str());
        Notify(EVENT_OBJECT_NAMECHANGE, CHILDID_SELF);
    }
}

std::vector<ui::AccessibleElement> WindowAccessibility::AccessibleChildren() const {
    return root_ != nullptr ? ui::AccessibleElements(*root_) : std::vector<ui::AccessibleElement>{};
}

bool WindowAccessibility::AnswerGetObject(WPARAM wParam, LPARAM lParam, LRESULT& answer) {
    // The object id arrives as a DWORD in lParam; OBJID_CLIENT is negative.
    if (static_cast<LONG>(static_cast<DWORD>(lParam)) != OBJID_CLIENT || root_ == nullptr) {
        return false;
    }
    if (accessible_ == nullptr) {
        accessible_ = new WindowAccessible(this);
    }
    answer = ::LresultFromObject(kIidIAccessible, wParam, accessible_);
    return true;
}

void WindowAccessibility::ControlsChanged() {
    const auto elements = AccessibleChildren();
    std::vector<std::string> shown;
    shown.reserve(elements.size());
    for (const auto& element : elements) {
        shown.push_back(element.Shown());
    }
    const auto now = ui::AnnouncementSchedule::Clock::now();
    for (const std::size_t index : schedule_.Update(shown, now)) {
        Notify(elements[index].role == ui::AccessibleRole::ProgressBar ? EVENT_OBJECT_VALUECHANGE
                                                                       : EVENT_OBJECT_NAMECHANGE,
               static_cast<LONG>(index) + 1);
    }
    if (const auto due = schedule_.NextDue()) {
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
        ::SetTimer(window_, kAnnouncementTimer, static_cast<UINT>(std::max<long long>(wait, 1)),
                   nullptr);
    }
}

void WindowAccessibility::OnAnnouncementTimer() {
    ::KillTimer(window_, kAnnouncementTimer);
    ControlsChanged();
}

void WindowAccessibility::VisibilityChanged(bool shown) {
    Notify(shown ? EVENT_OBJECT_SHOW : EVENT_OBJECT_HIDE, CHILDID_SELF);
}

void WindowAccessibility::Notify(DWORD event, LONG child) const {
    if (window_ != nullptr) {
        ::NotifyWinEvent(event, window_, OBJID_CLIENT, child);
    }
}
