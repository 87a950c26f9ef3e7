#include "platform/Process.h"

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <memory>
#include <vector>

namespace platform {

namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

bool RunsFrom(DWORD processId, const std::string& modulePath) {
    const UniqueHandle process(
        ::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
    if (!process) {
        return false;
    }
    char path[MAX_PATH + 1] = {};
    if (::GetModuleFileNameExA(process.get(), nullptr, path, MAX_PATH + 1) == 0) {
        return false;
    }
    return modulePath == path;
}

}  // namespace

bool IsProcessRunningFrom(const std::string& exeName, const std::string& modulePath) {
    const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return false;
    }
    const UniqueHandle owner(snapshot);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32First(snapshot, &entry); more;
         more = ::Process32Next(snapshot, &entry)) {
        if (std::strcmp(entry.szExeFile, exeName.c_str()) == 0 &&
            RunsFrom(entry.th32ProcessID, modulePath)) {
            return true;
        }
    }
    return false;
}

bool StartProcess(const std::string& application, const std::string& commandLine) {
    // CreateProcessA may write to the command line, so it gets its own copy.
    std::vector<char> buffer(commandLine.size() + 1, '\0');
    std::memcpy(buffer.data(), commandLine.data(), commandLine.size());
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION created{};
    if (!::CreateProcessA(application.c_str(), buffer.data(), nullptr, nullptr, FALSE,
                          NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &created)) {
        return false;
    }
    ::CloseHandle(created.hProcess);
    ::CloseHandle(created.hThread);
    return true;
}

}  // namespace platform
