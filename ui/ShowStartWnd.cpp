#include "ui/ShowStartWnd.h"

#include "record/Messages.h"
#include "wire/Product.h"

void CShowStartWnd::InitWindow() {
    m_pm.Accessibility().SetName(FormatMessageText(msg::kSplashWindowName, product::kName));
    m_pm.SetDPI(CDPI::GetMainMonitorDPI());
    CenterWindow();
}

// The main thread's message loop ends with this window.
LRESULT CShowStartWnd::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
    ::PostQuitMessage(0);
    handled = FALSE;
    return 0;
}
