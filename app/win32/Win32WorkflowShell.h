#pragma once

#include "app/Workflow.h"

// The workflow's window-system operations on Win32: message boxes, the
// thread-local CBT hook, threads and the download window.
class Win32WorkflowShell : public WorkflowShell {
public:
    bool ShowMessageBox(const std::string& text, MessageBoxKind kind) override;
    void InstallPromptHook() override;
    void RemovePromptHook() override;
    std::unique_ptr<WorkflowThread> StartThread(void (*routine)(void*), void* argument) override;
    std::unique_ptr<DownloadWindow> CreateDownloadWindow() override;
    void RunModal(DownloadWindow& window) override;
};
