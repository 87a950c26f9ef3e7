#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "install/DownloadWindow.h"
#include "record/Deployment.h"
#include "ui/SplashWindow.h"

class UpdateContext;

// A question has OK and Cancel; RetryCancel, Retry and Cancel.
enum class MessageBoxKind { Warning, Question, Information, RetryCancel };

// A thread started by the shell; destroying it does not wait for it.
class WorkflowThread {
public:
    virtual ~WorkflowThread() = default;
    // Returns once the thread has ended.
    virtual void Join() = 0;
};

// The operations of the window system that the workflow needs, so that its
// decisions run apart from a display: the Win32 implementation is the
// product, a scripted one runs the workflow in tests.
class WorkflowShell {
public:
    virtual ~WorkflowShell() = default;

    // Blocks until the user answers; true when OK or Retry was chosen. No
    // owner window, the caption "MarlowBridge".
    virtual bool ShowMessageBox(const std::string& text, MessageBoxKind kind) = 0;
    // The Cancel-relabelling hook, for the calling thread only.
    virtual void InstallPromptHook() = 0;
    virtual void RemovePromptHook() = 0;
    // Starts routine(argument) at once; nullptr when no thread can be started.
    virtual std::unique_ptr<WorkflowThread> StartThread(void (*routine)(void*), void* argument) = 0;
    // Creates the download window on the calling thread, hidden; nullptr when
    // it cannot be created.
    virtual std::unique_ptr<DownloadWindow> CreateDownloadWindow() = 0;
    // Runs the window modally on the calling thread; returns once it is
    // destroyed, normally by the download thread's close.
    virtual void RunModal(DownloadWindow& window) = 0;
};

// The download thread's argument, on the worker's stack: both outlive the
// thread, since the worker waits for the thread's end before it leaves the
// download step.
struct DownloadThreadParam {
    UpdateContext* context;
    DownloadWindow* window;
};

// Downloads and installs the packages, then closes the window. argument is a
// DownloadThreadParam.
void DownloadThread(void* argument);

// The decision flow of one run of deployment, from the single-instance check
// to the launch of the client or the service's notice. splash may be null.
// Every path ends by closing the splash window. Returns 0.
std::int32_t UpdateWorker(SplashWindow* splash, WorkflowShell& shell, Deployment deployment);
