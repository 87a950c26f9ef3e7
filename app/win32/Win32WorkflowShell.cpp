#include "app/win32/Win32WorkflowShell.h"

#include <windows.h>

#include "app/win32/PromptHook.h"
#include "ui/DownLoadWnd.h"
#include "wire/Product.h"

namespace {

struct ThreadStart {
    void (*routine)(void*);
    void* argument;
};

DWORD WINAPI RunThread(LPVOID parameter) {
    // Takes over the record that StartThread released, so it is freed when the routine returns.
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(parameter));
    start->routine(start->argument);
    return 0;
}

class Win32Thread : public WorkflowThread {
public:
    explicit Win32Thread(HANDLE handle) : handle_(handle) {}
    // Closing the handle neither ends the thread nor waits for it.
    ~Win32Thread() override { ::CloseHandle(handle_); }
    Win32Thread(const Win32Thread&) = delete;
    Win32Thread& operator=(const Win32Thread&) = delete;

    void Join() override { ::WaitForSingleObject(handle_, INFINITE); }

private:
    HANDLE handle_;
};

UINT StyleOf(MessageBoxKind kind) {
    switch (kind) {
        case MessageBoxKind::Question:
            return MB_ICONQUESTION | MB_OKCANCEL;
        case MessageBoxKind::Information:
            return MB_ICONINFORMATION | MB_OK;
        case MessageBoxKind::RetryCancel:
            return MB_ICONEXCLAMATION | MB_RETRYCANCEL;
        case MessageBoxKind::Warning:
            break;
    }
    return MB_ICONEXCLAMATION | MB_OK;
}

}  // namespace

bool Win32WorkflowShell::ShowMessageBox(const std::string& text, MessageBoxKind kind) {
    const int answer = ::MessageBoxA(nullptr, text.c_str(), product::kName, StyleOf(kind));
    // Cancel, and 0 when no box could be shown, both count as false.
    return answer == IDOK || answer == IDRETRY;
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

std::unique_ptr<WorkflowThread> Win32WorkflowShell::StartThread(void (*routine)(void*),
                                                                void* argument) {
    auto start = std::make_unique<ThreadStart>(ThreadStart{routine, argument});
    // The record must be on the heap: the thread may read it after StartThread has returned.
    const HANDLE thread = ::CreateThread(nullptr, 0, &RunThread, start.get(), 0, nullptr);
    if (thread == nullptr) {
        return nullptr;
    }
    start.release();  // the thread owns it now
    return std::make_unique<Win32Thread>(thread);
}

std::unique_ptr<DownloadWindow> Win32WorkflowShell::CreateDownloadWindow() {
    auto window = std::make_unique<CDownLoadWnd>();
    if (window->CreateDuiWindow(nullptr, "", WS_POPUPWINDOW, WS_EX_TOOLWINDOW) == nullptr) {
        return nullptr;
    }
    return window;
}

void Win32WorkflowShell::RunModal(DownloadWindow& window) {
    // The cast needs a window from CreateDownloadWindow, which makes a CDownLoadWnd.
    static_cast<CDownLoadWnd&>(window).ShowModal();
}
