// autoupdate.exe: shows the splash window, runs the update workflow on a
// worker thread and ends when the workflow closes the splash window.
#include <windows.h>

#include <objbase.h>

#include <curl/curl.h>

#include <memory>

#include "app/Workflow.h"
#include "app/win32/Win32WorkflowShell.h"
#include "http/HttpShare.h"
#include "http/TrustedRoots.h"
#include "record/Messages.h"
#include "ui/ShowStartWnd.h"
#include "ui/SkinResources.h"
#include "ui/kit/win32/PaintManager.h"

namespace {

// COM for the thread, as long as it lives.
class ComApartment {
public:
    ComApartment() : initialized_(SUCCEEDED(::CoInitialize(nullptr))) {}
    ~ComApartment() {
        if (initialized_) {
            ::CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialized_;
};

DWORD WINAPI RunUpdateWorker(LPVOID parameter) {
    // The download window lives on this thread: screen readers in other
    // processes reach its accessible object through COM, whose calls the
    // thread takes in its message loops.
    const ComApartment apartment;
    Win32WorkflowShell shell;
    return static_cast<DWORD>(
        UpdateWorker(static_cast<CShowStartWnd*>(parameter), shell, BuiltInDeployment()));
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    // Reading the system's roots takes a while: it goes on while the splash
    // window is made and the workflow starts, until the first connection.
    const TrustedRoots roots;
    curl_global_init(CURL_GLOBAL_ALL);
    // Released below, before the library: the run's requests share their
    // connections, TLS sessions and roots through it.
    auto share = std::make_unique<HttpShare>(&roots);
    ::CoInitialize(nullptr);
    CPaintManagerUI::SetInstance(instance);
    SetupSkinResources();
    SelectUiLanguage(CPaintManagerUI::GetLangID());

    CShowStartWnd splash;
    const bool splashCreated =
        splash.CreateDuiWindow(nullptr, "", WS_POPUPWINDOW, WS_EX_TOOLWINDOW) != nullptr;
    // Without a splash window the workflow runs without one, and its end,
    // not the window's, ends the program.
    CShowStartWnd* const shown = splashCreated ? &splash : nullptr;
    const HANDLE worker = ::CreateThread(nullptr, 0, &RunUpdateWorker, shown, 0, nullptr);
    if (worker == nullptr) {
        // No thread to run it on: the workflow runs here, and the close it
        // posts to the splash ends the modal run below at once.
        RunUpdateWorker(shown);
    }
    if (splashCreated) {
        splash.ShowModal();
        CPaintManagerUI::MessageLoop();
    }

    // The worker may still transfer when the user closed the splash early:
    // the HTTP library is released only after it has ended.
    if (worker != nullptr) {
        ::WaitForSingleObject(worker, INFINITE);
        ::CloseHandle(worker);
    }
    ::CoUninitialize();
    share.reset();
    curl_global_cleanup();
    return 0;
}
