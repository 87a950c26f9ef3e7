#include "ui/kit/win32/WindowAccessibility.h"

#include <algorithm>

#include "ui/kit/win32/WideText.h"

// The client area of a kit window as screen readers see it: the window's
// name, and its elements as simple children numbered from 1. Screen readers
// may hold it after the window is gone: it then answers that it is no
// longer connected. Calls from other processes reach it through COM on the
// window's thread, which is where the controls may be read.
class WindowAccessible final : public IAccessible {
public:
    explicit WindowAccessible(const WindowAccessibility* source) : source_(source) {}
    WindowAccessible(const WindowAccessible&) = delete;
    WindowAccessible& operator=(const WindowAccessible&) = delete;

    // The window is going away; the object outlives it for whoever holds it.
    void Disconnect() { source_ = nullptr; }

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch: not offered; screen readers call IAccessible directly.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                     UINT*) override;

    // IAccessible
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override;
    HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override;
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override;
    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override;
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override;
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override;
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override;
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override;
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override;
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override;
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override;
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override;
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override;
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override;
    HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override;
    HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                          VARIANT child) override;
    HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override;
    HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override;
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override;
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override;
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override;

private:
    ~WindowAccessible() = default;

    // The element a child id names: 0 for the window itself, 1 and up for
    // its elements; false for an id that names nothing (or when the window
    // is gone, with result set to say so).
    bool Resolve(const VARIANT& child, long& index, HRESULT& result) const;

    LONG references_ = 1;
    const WindowAccessibility* source_;
};

namespace {

// A BSTR of an ANSI text; S_FALSE and no string for an empty one, as
// IAccessible reports a property that has no text.
HRESULT ToBstr(const std::string& text, BSTR* result) {
    *result = nullptr;
    if (text.empty()) {
        return S_FALSE;
    }
    *result = ::SysAllocString(ToWide(text, CP_ACP).c_str());
    return *result != nullptr ? S_OK : E_OUTOFMEMORY;
}

void SetChildId(VARIANT* variant, long id) {
    ::VariantInit(variant);
    variant->vt = VT_I4;
    variant->lVal = id;
}

}  // namespace

HRESULT WindowAccessible::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (::IsEqualIID(iid, IID_IUnknown) || ::IsEqualIID(iid, IID_IDispatch) ||
        ::IsEqualIID(iid, kIidIAccessible)) {
        *object = static_cast<IAccessible*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

// COM may release a marshalled object on another thread than the window's.
ULONG WindowAccessible::AddRef() {
    return static_cast<ULONG>(::InterlockedIncrement(&references_));
}

ULONG WindowAccessible::Release() {
    const LONG left = ::InterlockedDecrement(&references_);
    if (left == 0) {
        delete this;
    }
    return static_cast<ULONG>(left);
}

HRESULT WindowAccessible::GetTypeInfoCount(UINT* count) {
    *count = 0;
    return S_OK;
}

HRESULT WindowAccessible::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT WindowAccessible::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT WindowAccessible::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                 UINT*) {
    return E_NOTIMPL;
}

bool WindowAccessible::Resolve(const VARIANT& child, long& index, HRESULT& result) const {
    if (source_ == nullptr) {
        result = CO_E_OBJNOTCONNECTED;
        return false;
    }
    if (child.vt != VT_I4 || child.lVal < CHILDID_SELF ||
        static_cast<std::size_t>(child.lVal) > source_->AccessibleChildren().size()) {
        result = E_INVALIDARG;
        return false;
    }
    index = child.lVal;
    result = S_OK;
    return true;
}

HRESULT WindowAccessible::get_accParent(IDispatch** parent) {
    *parent = nullptr;
    if (source_ == nullptr) {
        return CO_E_OBJNOTCONNECTED;
    }
    return ::AccessibleObjectFromWindow(source_->AccessibleWindow(), OBJID_WINDOW, IID_IDispatch,
                                        reinterpret_cast<void**>(parent));
}

HRESULT WindowAccessible::get_accChildCount(LONG* count) {
    *count = 0;
    if (source_ == nullptr) {
        return CO_E_OBJNOTCONNECTED;
    }
    *count = static_cast<LONG>(source_->AccessibleChildren().size());
    return S_OK;
}

// The children are simple elements: they have no object of their own and
// are reached through their parent with their child id.
HRESULT WindowAccessible::get_accChild(VARIANT child, IDispatch** object) {
    *object = nullptr;
    long index = 0;
    HRESULT result = S_OK;
    if (!Resolve(child, index, result)) {
        return result;
    }
    return index == CHILDID_SELF ? E_INVALIDARG : S_FALSE;
}

HRESULT WindowAccessible::get_accName(VARIANT child, BSTR* name) {
    *name = nullptr;
    long index = 0;
    HRESULT result = S_OK;
    if (!Resolve(child, index, result)) {
        return result;
    }
    if (index == CHILDID_SELF) {
        return ToBstr(source_->AccessibleName(), name);
    }
    return ToBstr(source_->AccessibleChildren()[index - 1].Name(), name);
}

HRESULT WindowAccessible::get_accValue(VARIANT child, BSTR* value) {
    *value = nullptr;
    long index = 0;
    HRESULT result = S_OK;
    if (!Resolve(child, index, result)) {
        return result;
    }
    if (index == CHILDID_SELF ||
        source_->AccessibleChildren()[index - 1].role != ui::AccessibleRole::ProgressBar) {
        return DISP_E_MEMBERNOTFOUND;
    }
    return ToBstr(source_->AccessibleChildren()[index - 1].Value(), value);
}

HRESULT WindowAccessible::get_accDescription(VARIANT, BSTR* description) {
    *description = nullptr;
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT WindowAccessible::get_accRole(VARIANT child, VARIANT* role) {
    ::VariantInit(role);
    long index = 0;
    HRESULT result = S_OK;
    if (!Resolve(child, index, result)) {
        return result;
    }
    long value = ROLE_SYSTEM_CLIENT;
    if (index != CHILDID_SELF) {
        value = source_->AccessibleChildren()[index - 1].role == ui::AccessibleRole::ProgressBar
                    ? ROLE_SYSTEM_PROGRESSBAR
                    : ROLE_SYSTEM_STATICTEXT;
    }
    SetChildId(role, value);
    return S_OK;
}

HRESULT WindowAccessible::get_accState(VARIANT child, VARIANT* state) {
    ::VariantInit(state);
    long index = 0;
    HRESULT result = S_OK;
    if (!Resolve(child, index, result)) {
        return result;
    }
    const HWND window = source_->AccessibleWindow();
    long value = ::IsWindowVisible(window) ? 0 : STATE_SYSTEM_INVISIBLE;
    if (index == CHILDID_SELF) {
        value |= STATE_SYSTEM_FOCUSABLE;
        if (::GetFocus() == window) {
            value |= STATE_SYSTEM_FOCUSED;
        }
    } else {
        value |= STATE_SYSTEM_READONLY;
    }
    SetChildId(state, value);
    return S_OK;
}

HRESULT WindowAccessible::get_accHelp(VARIANT, BSTR* help) {
    *help = nullptr;
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT WindowAccessible::get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) {
    *file = nullptr;
    *topic = 0;
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT WindowAccessible::get_accKeyboardShortcut(VARIANT, BSTR* shortcut) {
    *shortcut = nullptr;
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT WindowAccessible::get_accFocus(VARIANT* child) {
    ::VariantInit(child);
    if (source_ == nullptr) {
        return CO_E_OBJNOTCONNECTED;
    }
    if (::GetFocus() == source_->AccessibleWindow()) {
        SetChildId(child, CHILDID_SELF);
        return S_OK;
    }
    return S_FALSE;
}

HRESULT WindowAccessible::get_accSelection(VARIANT* children) {
    ::VariantInit(children);
    return source_ == nullptr ? CO_E_OBJNOTCONNECTED : S_FALSE;
}

HRESULT WindowAccessible::get_accDefaultAction(VARIANT, BSTR* action) {
    *action = nullptr;
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT WindowAccessible::accSelect(LONG, VARIANT) {
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT WindowAccessible::accLocation(LONG* left, LONG* top, LONG* width, LONG* height,
                                      VARIANT child) {
    *left = *top = *width = *height = 0;
    long index = 0;
    HRESULT result = S_OK;
    if (!Resolve(child, index, result)) {
        return result;
    }
    const HWND window = source_->AccessibleWindow();
    RECT area{};
    if (index == CHILDID_SELF) {
        ::GetClientRect(window, &area);
    } else {
        const ui::Rect& pos = source_->AccessibleChildren()[index - 1].control->GetPos();
        area = {pos.left, pos.top, pos.right, pos.bottom};
    }
    POINT origin{area.left, area.top};
    ::ClientToScreen(window, &origin);
    *left = origin.x;
    *top = origin.y;
    *width = area.right - area.left;
    *height = area.bottom - area.top;
    return S_OK;
}

HRESULT WindowAccessible::accNavigate(LONG direction, VARIANT start, VARIANT* end) {
    ::VariantInit(end);
    long index = 0;
    HRESULT result = S_OK;
    if (!Resolve(start, index, result)) {
        return result;
    }
    const long count = static_cast<long>(source_->AccessibleChildren().size());
    long target = 0;
    switch (direction) {
        case NAVDIR_FIRSTCHILD:
        case NAVDIR_LASTCHILD:
            if (index != CHILDID_SELF) {
                return E_INVALIDARG;
            }
            target = direction == NAVDIR_FIRSTCHILD ? 1 : count;
            break;
        case NAVDIR_NEXT:
        case NAVDIR_DOWN:
            target = index == CHILDID_SELF ? 0 : index + 1;
            break;
        case NAVDIR_PREVIOUS:
        case NAVDIR_UP:
            target = index == CHILDID_SELF ? 0 : index - 1;
            break;
        default:
            return DISP_E_MEMBERNOTFOUND;
    }
    if (target < 1 || target > count) {
        return S_FALSE;
    }
    SetChildId(end, target);
    return S_OK;
}

HRESULT WindowAccessible::accHitTest(LONG x, LONG y, VARIANT* child) {
    ::VariantInit(child);
    if (source_ == nullptr) {
        return CO_E_OBJNOTCONNECTED;
    }
    const HWND window = source_->AccessibleWindow();
    POINT point{x, y};
    ::ScreenToClient(window, &point);
    RECT client{};
    ::GetClientRect(window, &client);
    if (!::PtInRect(&client, point)) {
        return S_FALSE;
    }
    const auto elements = source_->AccessibleChildren();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].control->GetPos().Contains(point.x, point.y)) {
            SetChildId(child, static_cast<long>(i) + 1);
            return S_OK;
        }
    }
    SetChildId(child, CHILDID_SELF);
    return S_OK;
}

HRESULT WindowAccessible::accDoDefaultAction(VARIANT) {
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT WindowAccessible::put_accName(VARIANT, BSTR) {
    return E_NOTIMPL;
}

HRESULT WindowAccessible::put_accValue(VARIANT, BSTR) {
    return E_NOTIMPL;
}

void WindowAccessibility::Releaser::operator()(WindowAccessible* object) const {
    object->Release();
}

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
