#include "app/win32/Win32WorkflowShell.h"

#include <windows.h>

#include "app/Product.h"
#include "app/win32/PromptHook.h"
#include "ui/DownLoadWnd.h"

namespace {

struct ThreadStart {
    void (*routine)(void*);
    void* argument;
};

DWORD WINAPI RunThread(LPVOID parameter) {
    const ThreadStart start = *static_cast<ThreadStart*>(parameter);
    delete static_cast<ThreadStart*>(parameter);
    start.routine(start.argument);
    return 0;
}

UINT StyleOf(MessageBoxKind kind) {
    switch (kind) {
        case MessageBoxKind::Question:
            return MB_ICONQUESTION | MB_OKCANCEL;
        case MessageBoxKind::Information:
            return MB_ICONINFORMATION | MB_OK;
        case MessageBoxKind::Warning:
            break;
    }
    return MB_ICONEXCLAMATION | MB_OK;
}

}  // namespace

bool Win32WorkflowShell::ShowMessageBox(const std::string& text, MessageBoxKind kind) {
    return ::MessageBoxA(nullptr, text.c_str(), product::kName, StyleOf(kind)) == IDOK;
}

void Win32WorkflowShell::InstallPromptHook() {
    promptHook = ::SetWindowsHookExA(WH_CBT, &CancelRelabelProc, nullptr, ::GetCurrentThreadId());
}

void Win32WorkflowShell::RemovePromptHook() {
    if (promptHook != nullptr) {
        ::UnhookWindowsHookEx(promptHook);
        promptHook = nullptr;
    }
}

void Win32WorkflowShell::StartThread(void (*routine)(void*), void* argument) {
    auto* start = new ThreadStart{routine, argument};
    const HANDLE thread = ::CreateThread(nullptr, 0, &RunThread, start, 0, nullptr);
    if (thread == nullptr) {
        delete start;
        return;
    }
    ::CloseHandle(thread);
}

std::unique_ptr<DownloadWindow> Win32WorkflowShell::CreateDownloadWindow() {
    auto window = std::make_unique<CDownLoadWnd>();
    window->CreateDuiWindow(nullptr, "", WS_POPUPWINDOW, WS_EX_TOOLWINDOW);
    return window;
}

void Win32WorkflowShell::RunModal(DownloadWindow& window) {
    static_cast<CDownLoadWnd&>(window).ShowModal();
}
