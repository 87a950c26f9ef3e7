/*
 * Connects a kit window to screen readers: it hands out the window's accessible object on request
 * and raises WinEvents when something shown changes. Attach supplies the window and its control
 * tree; until then there are no elements to tell of. Changes pass through ControlsChanged, where
 * the schedule decides which are told now and which wait for the timer, whose message leads back
 * to ControlsChanged. WM_DESTROY or the destructor cuts the object off from the window.
 */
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

// Runs at WM_DESTROY and again from the destructor, where the cleared members leave it nothing to
// do. Disconnect is needed besides the release because a reader with its own reference keeps the
// object alive after this source is gone.
void WindowAccessibility::Detach() {
    if (window_ != nullptr) {
        ::KillTimer(window_, kAnnouncementTimer);
    }
    if (accessible_) {
        accessible_->Disconnect();
        accessible_.reset();
    }
    root_ = nullptr;
    window_ = nullptr;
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

void WindowAccessibility::ControlsChanged() {
    const auto elements = AccessibleChildren();
    std::vector<std::string> shown;
    shown.reserve(elements.size());
    for (const auto& element : elements) {
        shown.push_back(element.Shown());
    }
    const auto now = ui::AnnouncementSchedule::Clock::now();
    // The schedule answers with positions in shown, which match those in elements; position 0 is
    // told as child id 1, since id 0 is the window itself.
    for (const std::size_t index : schedule_.Update(shown, now)) {
        Notify(elements[index].role == ui::AccessibleRole::ProgressBar ? EVENT_OBJECT_VALUECHANGE
                                                                       : EVENT_OBJECT_NAMECHANGE,
               static_cast<LONG>(index) + 1);
    }
    if (const auto due = schedule_.NextDue()) {
        // Rounded up so that the timer is not set for a moment before the change is due: 0.4 ms
        // left becomes 1 ms. A time already past is raised to 1 as well.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
        ::SetTimer(window_, kAnnouncementTimer, static_cast<UINT>(std::max<long long>(wait, 1)),
                   nullptr);
    }
}

bool WindowAccessibility::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                        LRESULT& result) {
    switch (message) {
        case WM_GETOBJECT:
            // The object id comes as a DWORD; OBJID_CLIENT is negative. The
            // other objects (the frame, the caret, ...) are the system's.
            if (static_cast<LONG>(static_cast<DWORD>(lParam)) != OBJID_CLIENT || root_ == nullptr) {
                return false;
            }
            if (!accessible_) {
                accessible_.reset(new WindowAccessible(this));
            }
            result = ::LresultFromObject(kIidIAccessible, wParam, accessible_.get());
            return true;
        case WM_TIMER:
            if (wParam != kAnnouncementTimer) {
                return false;
            }
            ::KillTimer(window_, kAnnouncementTimer);
            ControlsChanged();
            result = 0;
            return true;
        case WM_WINDOWPOSCHANGED: {
            const UINT flags = reinterpret_cast<const WINDOWPOS*>(lParam)->flags;
            if (flags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) {
                Notify((flags & SWP_SHOWWINDOW) ? EVENT_OBJECT_SHOW : EVENT_OBJECT_HIDE,
                       CHILDID_SELF);
            }
            return false;
        }
        case WM_DESTROY:
            Detach();
            return false;
        default:
            return false;
    }
}

void WindowAccessibility::Notify(DWORD event, LONG child) const {
    if (window_ != nullptr) {
        ::NotifyWinEvent(event, window_, OBJID_CLIENT, child);
    }
}
