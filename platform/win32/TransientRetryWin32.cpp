#include "platform/win32/TransientRetry.h"

#include <restartmanager.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/FileFaults.h"

namespace platform::win32 {

namespace {

constexpr DWORD kFirstDelayMs = 10;
constexpr DWORD kLongestDelayMs = 1000;

// Set by a change that ran out of retries, read by its caller on the same
// thread.
thread_local std::string heldFile;

std::string Utf8(const std::wstring& wide) {
    return PathToUtf8(FilePath(wide));
}

}  // namespace

bool IsTransientError(DWORD error, const FilePath& path) {
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        return true;
    }
    if (error != ERROR_ACCESS_DENIED) {
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    return attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

DWORD TakeInjectedError() {
    switch (file_faults::TakeTransientFault()) {
        case file_faults::Transient::None:
            return 0;
        case file_faults::Transient::SharingViolation:
            return ERROR_SHARING_VIOLATION;
        case file_faults::Transient::LockViolation:
            return ERROR_LOCK_VIOLATION;
        case file_faults::Transient::AccessDenied:
            return ERROR_ACCESS_DENIED;
    }
    return 0;
}

RetryClock::RetryClock() : start_(::GetTickCount64()), delay_(kFirstDelayMs) {}

bool RetryClock::WaitBeforeRetry() {
    const ULONGLONG budget = static_cast<ULONGLONG>(file_faults::RetryBudget().count());
    const ULONGLONG elapsed = ::GetTickCount64() - start_;
    if (elapsed + delay_ > budget) {
        return false;
    }
    ::Sleep(delay_);
    delay_ = std::min(delay_ * 2, kLongestDelayMs);
    return true;
}

// The Restart Manager names the processes that have a file open.
void NoteHolder(const FilePath& path) {
    heldFile = PathToUtf8(path) + " is held";
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) {
        return;
    }
    const std::wstring name = SystemPath(path);
    LPCWSTR names[] = {name.c_str()};
    UINT needed = 0;
    UINT count = 0;
    DWORD reasons = 0;
    std::vector<RM_PROCESS_INFO> processes;
    if (::RmRegisterResources(session, 1, names, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
        ::RmGetList(session, &needed, &count, nullptr, &reasons) == ERROR_MORE_DATA && needed > 0) {
        processes.resize(needed);
        count = needed;
        if (::RmGetList(session, &needed, &count, processes.data(), &reasons) != ERROR_SUCCESS) {
            count = 0;
        }
        for (UINT i = 0; i < count; ++i) {
            heldFile += std::string(i == 0 ? " by " : ", ") + Utf8(processes[i].strAppName) +
                        " (process " + std::to_string(processes[i].Process.dwProcessId) + ")";
        }
    }
    ::RmEndSession(session);
}

std::string TakeHeldFileReport() {
    return std::exchange(heldFile, {});
}

std::wstring SystemPath(const FilePath& path) {
    std::wstring text = path.native();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    const bool drive = text.size() >= 3 && text[1] == L':' && text[2] == L'\\';
    const bool share = text.size() >= 2 && text[0] == L'\\' && text[1] == L'\\';
    if (text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0) {
        return text;
    }
    if (drive) {
        return L"\\\\?\\" + text;
    }
    if (share) {
        return L"\\\\?\\UNC\\" + text.substr(2);
    }
    return text;
}

}  // namespace platform::win32
