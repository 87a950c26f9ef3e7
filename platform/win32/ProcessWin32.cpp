/*
 * Starts programs, waits for their end and finds running ones by their executable. Both start
 * functions go through Create, which returns the handles of the process and its first thread or
 * fills in a StartFailure. StartProcess closes both handles, while StartWatchedProcess passes the
 * process handle to a Win32WatchedProcess, which waits on it and looks the exit code up in
 * kCrashStatuses. IsProcessRunningFrom stands apart and searches a snapshot of the processes.
 */
#include "platform/Process.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace {

// unique_ptr takes just null for empty, so a result that may be INVALID_HANDLE_VALUE must be
// checked before it is wrapped.
struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// File names as Windows compares them: ordinal, ignoring case.
bool SameFileName(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The limited right is all that reading the image's name needs, so that a
// client of higher integrity, whose memory cannot be read, is seen too.
bool RunsFrom(DWORD processId, const std::wstring& modulePath) {
    const UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (!process) {
        return false;
    }
    // Room for the longest path Windows allows. length goes in as the size of the buffer and comes
    // back as the number of characters without the terminator.
    std::vector<wchar_t> path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (!::QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) {
        return false;
    }
    return SameFileName(modulePath, std::wstring(path.data(), length));
}

}  // namespace

bool IsProcessRunningFrom(const std::string& exeName, const std::string& modulePath) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    const UniqueHandle owner(snapshot);
    // Both names are converted to wide characters once, before the loop, as the system's process
    // names are wide.
    const std::wstring name = PathFromAnsi(exeName).native();
    const std::wstring path = PathFromAnsi(modulePath).native();
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in.
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        // The name in the snapshot has no folder, so it is just a first filter: a process is
        // opened for its full path when the name matches. The same program run from another folder
        // does not count.
        if (SameFileName(entry.szExeFile, name) && RunsFrom(entry.th32ProcessID, path)) {
            return true;
        }
    }
    return false;
}

namespace {

// The flag is true for the four errors named here and false for the rest, which are given by
// number: 193 becomes "error 193".
StartFailure FailureOf(DWORD error) {
    switch (error) {
        case ERROR_SHARING_VIOLATION:
            return {true, "a sharing violation"};
        case ERROR_LOCK_VIOLATION:
            return {true, "a lock violation"};
        case ERROR_ACCESS_DENIED:
            return {true, "access denied"};
        case ERROR_FILE_NOT_FOUND:
            return {true, "file not found"};
        default:
            return {false, "error " + std::to_string(error)};
    }
}

// The process and its first thread; none when it cannot be started.
std::optional<PROCESS_INFORMATION> Create(const std::string& application,
                                          const std::string& commandLine, StartFailure* failure) {
    // CreateProcessA may write to the command line, so it gets its own copy.
    std::vector<char> buffer(commandLine.size() + 1, '\0');
    // The buffer is one longer than the text and filled with zeros, so the terminator is in place,
    // also for an empty command line.
    std::memcpy(buffer.data(), commandLine.data(), commandLine.size());
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    // The program is named apart from the command line, so Windows need not find it in there. The
    // child gets the line unsplit and by convention takes its first word as argv[0]. No handles
    // are inherited.
    if (!::CreateProcessA(application.c_str(), buffer.data(), nullptr, nullptr, FALSE,
                          NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &created)) {
        if (failure != nullptr) {
            *failure = FailureOf(::GetLastError());
        }
        return std::nullopt;
    }
    // Both handles now belong to the caller, who has to close them.
    return created;
}

// The exit statuses that only a crash or a failed start give.
struct CrashStatus {
    DWORD status;
    const char* what;
};
// Matched by exact value; a status that is not listed is described as a plain exit code.
constexpr CrashStatus kCrashStatuses[] = {
    {0xC0000005, "an access violation"},
    {0xC0000409, "a stack buffer overrun"},
    {0xC000001D, "an illegal instruction"},
    {0xC0000096, "a privileged instruction"},
    {0xC00000FD, "a stack overflow"},
    {0xC0000374, "a corrupted heap"},
    {0xC0000094, "an integer division by zero"},
    {0xC0000006, "a page that could not be read in"},
    {0xC0000135, "a DLL that is not found"},
    {0xC0000139, "an entry point that is not found"},
    {0xC0000142, "a DLL that failed to initialise"},
    {0xC000007B, "an image that is not valid"},
    {0xC0000602, "a fail-fast exception"},
    {0x80000003, "a breakpoint"},
    {0xE06D7363, "an uncaught C++ exception"},
};

class Win32WatchedProcess : public WatchedProcess {
public:
    // Takes over the handle and closes it at destruction, which does not end the process.
    explicit Win32WatchedProcess(HANDLE process) : process_(process) {}

    std::optional<ProcessEnd> WaitForEnd(std::chrono::milliseconds timeout) override {
        DWORD code = 0;
        // A timeout and a failed call both give an empty result. The handle stays open, so the
        // wait can be repeated, also after the end has been reported.
        if (::WaitForSingleObject(process_.get(), static_cast<DWORD>(timeout.count())) !=
                WAIT_OBJECT_0 ||
            !::GetExitCodeProcess(process_.get(), &code)) {
            return std::nullopt;
        }
        ProcessEnd end;
        end.status = code;
        char hex[16];
        // Eight digits, the form in which such statuses are usually written: 0xC0000005 gives
        // "status 0xC0000005 (an access violation)", while a code of 3 stays "exit code 3".
        std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
        end.description = "exit code " + std::to_string(code);
        for (const CrashStatus& crash : kCrashStatuses) {
            if (crash.status == code) {
                end.crashed = true;
                end.description = std::string("status ") + hex + " (" + crash.what + ")";
            }
        }
        return end;
    }

private:
    UniqueHandle process_;
};

}  // namespace

bool StartProcess(const std::string& application, const std::string& commandLine,
                  StartFailure* failure) {
    // The process runs on without its handles, but Windows keeps its object until the last handle
    // is closed, so both are closed at once.
    const auto created = Create(application, commandLine, failure);
    if (!created) {
        return false;
    }
    ::CloseHandle(created->hProcess);
    ::CloseHandle(created->hThread);
    return true;
}

std::unique_ptr<WatchedProcess> StartWatchedProcess(const std::string& application,
                                                    const std::string& commandLine,
                                                    StartFailure* failure) {
    // Waiting needs the process handle alone; the thread's is closed here and the other passes to
    // the watcher.
    const auto created = Create(application, commandLine, failure);
    if (!created) {
        return nullptr;
    }
    ::CloseHandle(created->hThread);
    return std::make_unique<Win32WatchedProcess>(created->hProcess);
}

}  // namespace platform
