/*
 * Gives the activated window's Cancel button its new text; returning 0 lets activation proceed,
 * other hook codes are passed along.
 */
#include "app/win32/PromptHook.h"

#include "record/Messages.h"

HHOOK promptHook = nullptr;

LRESULT CALLBACK CancelRelabelProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_ACTIVATE) {
        ::SetDlgItemTextA(reinterpret_cast<HWND>(wParam), IDCANCEL,
                          GetMessageText(msg::kExit).c_str());
        return 0;
    }
    return ::CallNextHookEx(promptHook, code, wParam, lParam);
}
