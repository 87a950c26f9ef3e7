#include "platform/Process.h"

#include <windows.h>

#include <tlhelp32.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/FileSystem.h"

namespace platform {

namespace {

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
    const std::wstring name = PathFromAnsi(exeName).native();
    const std::wstring path = PathFromAnsi(modulePath).native();
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
        if (SameFileName(entry.szExeFile, name) && RunsFrom(entry.th32ProcessID, path)) {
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
