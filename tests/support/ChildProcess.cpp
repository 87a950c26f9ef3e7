#include "support/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace testing_support {

#ifdef _WIN32
ChildProcess::ChildProcess(const std::string& executable, const std::string& argument) {
    std::string commandLine = "\"" + executable + "\" " + argument;
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    if (!CreateProcessA(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &created)) {
        throw std::runtime_error("cannot start " + executable);
    }
    CloseHandle(created.hThread);
    handle_ = reinterpret_cast<std::intptr_t>(created.hProcess);
}

void ChildProcess::Kill() {
    if (handle_ != 0) {
        const HANDLE process = reinterpret_cast<HANDLE>(handle_);
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
        handle_ = 0;
    }
}
#else
ChildProcess::ChildProcess(const std::string& executable, const std::string& argument) {
    std::string program = executable;
    std::string arg = argument;
    char* argv[] = {program.data(), arg.data(), nullptr};
    pid_t child = 0;
    if (posix_spawn(&child, executable.c_str(), nullptr, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot start " + executable);
    }
    handle_ = child;
}

void ChildProcess::Kill() {
    if (handle_ != 0) {
        kill(static_cast<pid_t>(handle_), SIGKILL);
        waitpid(static_cast<pid_t>(handle_), nullptr, 0);
        handle_ = 0;
    }
}
#endif

ChildProcess::~ChildProcess() {
    Kill();
}

bool WaitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::file_size(path, error) > 0 && !error) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace testing_support
