/*
 * Starts programs for a test, ends or waits for them, and counts the processes begun meanwhile,
 * with one implementation for Windows and one for POSIX. A started process is held as a number, a
 * process handle or a pid, and zero means there is nothing left to wait for or kill. Counting
 * compares a running total with its value at construction: the total comes from a job object on
 * Windows and from a replaced posix_spawn elsewhere. The POSIX count reaps whichever children it
 * finds, so a child that is still held has to be ended before.
 */
#include "support/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
extern char** environ;

namespace {
// Every posix_spawn of this process, the code under test's included.
std::atomic<int> spawnAttempts{0};
}  // namespace

// Counts the start of an existing file and hands it on. One that fails at
// exec (a Windows client natively, say) leaves no child behind, yet it is
// counted here, as Windows would have started it; a missing file starts
// nothing, there as here.
extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[],
                           char* const envp[]) {
    using Spawn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                          const posix_spawnattr_t*, char* const[], char* const[]);
    // RTLD_NEXT finds the definition that follows this one in the search order, the C library's. A
    // plain call by name would come back here and recurse without end.
    static const auto next = reinterpret_cast<Spawn>(dlsym(RTLD_NEXT, "posix_spawn"));
    // F_OK asks for existence, not for permission to execute, so a file that cannot be run counts
    // too.
    if (access(path, F_OK) == 0) {
        ++spawnAttempts;
    }
    return next(pid, path, actions, attributes, argv, envp);
}
#endif

namespace testing_support {

#ifdef _WIN32
namespace {

// The job that this test process and everything it starts belong to.
HANDLE TestJob() {
    // Runs once, on first use. Children join their parent's job by themselves, but a process
    // started before this ran is not in it. The handle stays open as long as the test process
    // lives.
    static const HANDLE job = [] {
        const HANDLE created = CreateJobObjectA(nullptr, nullptr);
        if (created == nullptr || !AssignProcessToJobObject(created, GetCurrentProcess())) {
            throw std::runtime_error("cannot put the test process in a job object");
        }
        return created;
    }();
    return job;
}

JOBOBJECT_BASIC_ACCOUNTING_INFORMATION JobAccounting() {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
    if (!QueryInformationJobObject(TestJob(), JobObjectBasicAccountingInformation, &info,
                                   sizeof(info), nullptr)) {
        throw std::runtime_error("cannot read the test job's accounting");
    }
    return info;
}

}  // namespace

// The first call also puts the test process into the job, so the total is at least 1 here, the
// test process itself.
StartedProcesses::StartedProcesses() : baseline_(JobAccounting().TotalProcesses) {}

int StartedProcesses::WaitForAll() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    auto info = JobAccounting();
    // One active process is the test itself; more than one means that something it started still
    // runs.
    while (info.ActiveProcesses > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        info = JobAccounting();
    }
    if (info.ActiveProcesses > 1) {
        throw std::runtime_error("a started process is still running after a minute");
    }
    // TotalProcesses also counts those that have ended: with 3 at construction and 5 now, two were
    // started, however short their lives.
    return static_cast<int>(info.TotalProcesses - baseline_);
}

ChildProcess::ChildProcess(const std::string& executable,
                           const std::vector<std::string>& arguments) {
    std::string commandLine = "\"" + executable + "\"";
    for (const std::string& argument : arguments) {
        commandLine += " " + argument;
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    // Under load Wine now and then fails a start that works a moment later:
    // a few tries, then the reason.
    constexpr int kTries = 3;
    DWORD error = 0;
    // A success clears the error of earlier tries, so a non-zero error after the loop means that
    // all three failed, and it is the last one's.
    for (int attempt = 0; attempt < kTries; ++attempt) {
        if (CreateProcessA(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                           nullptr, nullptr, &startup, &created)) {
            error = 0;
            break;
        }
        error = GetLastError();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    if (error != 0) {
        throw std::runtime_error("cannot start " + executable + " (error " + std::to_string(error) +
                                 ")");
    }
    // The thread handle is not needed, and closing it does not end the thread. The process handle
    // stays open for Wait and Kill.
    CloseHandle(created.hThread);
    handle_ = reinterpret_cast<std::intptr_t>(created.hProcess);
}

void ChildProcess::Kill() {
    if (handle_ != 0) {
        const HANDLE process = reinterpret_cast<HANDLE>(handle_);
        TerminateProcess(process, 1);
        // Termination is asynchronous, so this waits up to ten seconds for the process to be gone,
        // which also releases the files it held open.
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
        handle_ = 0;
    }
}

int ChildProcess::Wait() {
    const HANDLE process = reinterpret_cast<HANDLE>(handle_);
    if (handle_ == 0 || WaitForSingleObject(process, 120000) != WAIT_OBJECT_0) {
        Kill();
        return -1;
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    CloseHandle(process);
    handle_ = 0;
    // Codes above the int range turn negative: an access violation, 0xC0000005, comes back as
    // -1073741819.
    return static_cast<int>(code);
}

void SetEnvironment(const std::string& name, const std::string& value) {
    // Child processes inherit the system's block, while getenv reads the C runtime's copy, so both
    // are set.
    SetEnvironmentVariableA(name.c_str(), value.c_str());
    _putenv_s(name.c_str(), value.c_str());
}
#else
ChildProcess::ChildProcess(const std::string& executable,
                           const std::vector<std::string>& arguments) {
    // Copies, because argv needs writable strings. The list must be complete before the pointers
    // are taken, as growing it could move the text they point to.
    std::vector<std::string> words{executable};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (posix_spawn(&child, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + executable);
    }
    handle_ = child;
}

StartedProcesses::StartedProcesses() : baseline_(spawnAttempts) {}

int StartedProcesses::WaitForAll() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        // Takes any child that has ended, without blocking. A pid means that one was reaped and
        // the loop asks again at once; 0 means that some still run, and a negative result ends the
        // wait.
        const pid_t ended = waitpid(-1, nullptr, WNOHANG);
        if (ended < 0) {
            return spawnAttempts - static_cast<int>(baseline_);  // no child left
        }
        if (ended == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error("a started process is still running after a minute");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

void ChildProcess::Kill() {
    if (handle_ != 0) {
        kill(static_cast<pid_t>(handle_), SIGKILL);
        // Reaps the killed child, which would otherwise stay a zombie and be found later by
        // WaitForAll.
        waitpid(static_cast<pid_t>(handle_), nullptr, 0);
        handle_ = 0;
    }
}

int ChildProcess::Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    int status = 0;
    while (handle_ != 0) {
        const pid_t ended = waitpid(static_cast<pid_t>(handle_), &status, WNOHANG);
        if (ended == static_cast<pid_t>(handle_)) {
            handle_ = 0;
            // A child ended by a signal has no exit code and gives -1, as does a second Wait,
            // which finds handle_ at 0 and skips the loop.
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (ended < 0 || std::chrono::steady_clock::now() > deadline) {
            Kill();
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

void SetEnvironment(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}
#endif

// After Wait or an earlier Kill the handle is 0 and nothing happens; a process still running is
// killed.
ChildProcess::~ChildProcess() {
    Kill();
}

bool WaitForFile(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    while (std::chrono::steady_clock::now() < deadline) {
        // For a missing file file_size returns the largest uintmax_t, which is above 0, so the
        // error has to be checked as well. The call on the left sets it before the right side
        // reads it.
        if (std::filesystem::file_size(path, error) > 0 && !error) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace testing_support
