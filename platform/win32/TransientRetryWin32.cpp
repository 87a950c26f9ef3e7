/*
 * Decides which file errors are worth another try, paces the tries and records who held a file
 * when they ran out. RetryTransient drives it: IsTransientError judges each failure, RetryClock
 * sleeps for growing delays paid from a shared budget, and NoteHolder files a note when waiting
 * did not help. TakeHeldFileReport later collects the notes of all threads. SystemPath gives paths
 * the form that gets past MAX_PATH.
 */
#include "platform/win32/TransientRetry.h"

#include <restartmanager.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/FileFaults.h"

namespace platform::win32 {

namespace {

constexpr DWORD kFirstDelayMs = 10;
constexpr DWORD kLongestDelayMs = 1000;
// A change that has waited this long is said on the window's line.
constexpr ULONGLONG kNoticeAfterMs = 1000;

// Per thread, so a clean-up on one thread does not change how another's errors are judged.
thread_local bool cleaningUp = false;
std::atomic<HeldFileNotice> heldFileNotice{nullptr};
std::atomic<void*> heldFileNoticeContext{nullptr};

// The notes of changes that failed for good, from any thread, until taken.
std::mutex notesMutex;
std::vector<std::string> notes;

std::string Utf8(const std::wstring& wide) {
    return PathToUtf8(FilePath(wide));
}

bool IsReadOnly(const FilePath& path) {
    const DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    // A file whose attributes cannot be read, such as a missing one, counts as not read-only.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// " by NAME (process ID), ..." for the processes that the Restart Manager
// says have path open; empty when it knows of none.
std::string Holders(const FilePath& path) {
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) {
        return {};
    }
    const std::wstring name = SystemPath(path);
    LPCWSTR names[] = {name.c_str()};
    UINT needed = 0;
    UINT count = 0;
    DWORD reasons = 0;
    std::vector<RM_PROCESS_INFO> processes;
    std::string holders;
    // The first call offers no room and only learns the number: ERROR_MORE_DATA means that there
    // is at least one holder.
    if (::RmRegisterResources(session, 1, names, 0, nullptr, 0, nullptr) == ERROR_SUCCESS &&
        ::RmGetList(session, &needed, &count, nullptr, &reasons) == ERROR_MORE_DATA && needed > 0) {
        processes.resize(needed);
        count = needed;
        // If more processes have opened the file in between, this fails too and no holder is
        // named.
        if (::RmGetList(session, &needed, &count, processes.data(), &reasons) != ERROR_SUCCESS) {
            count = 0;
        }
        for (UINT i = 0; i < count; ++i) {
            holders += std::string(i == 0 ? " by " : ", ") + Utf8(processes[i].strAppName) +
                       " (process " + std::to_string(processes[i].Process.dwProcessId) + ")";
        }
    }
    ::RmEndSession(session);
    return holders;
}

// What the error says of the file.
const char* Cause(DWORD error, const FilePath& path) {
    switch (error) {
        case ERROR_SHARING_VIOLATION:
            return " is held";
        case ERROR_LOCK_VIOLATION:
            return " is locked";
        default:
            return IsReadOnly(path) ? " is read-only" : " refuses access (access denied)";
    }
}

}  // namespace

bool IsTransientError(DWORD error, const FilePath& path, const FilePath* alsoWritten) {
    if (alsoWritten != nullptr && error == ERROR_ACCESS_DENIED && IsReadOnly(*alsoWritten)) {
        return false;  // the caller clears the bit, at once
    }
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) {
        return true;
    }
    // Access denied may be a scanner's doing, but not during clean-up or on a read-only file,
    // where waiting would only use up the budget.
    return error == ERROR_ACCESS_DENIED && !cleaningUp && !IsReadOnly(path);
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

RetryClock::RetryClock(const FilePath& subject, const FilePath* alsoWritten)
    : subject_(subject), alsoWritten_(alsoWritten), delay_(kFirstDelayMs) {}

bool RetryClock::WaitBeforeRetry() {
    // The delay is paid for before sleeping; if the budget cannot cover it, there is no wait at
    // all.
    if (!file_faults::TakeFromRetryBudget(std::chrono::milliseconds(delay_))) {
        return false;
    }
    ::Sleep(delay_);
    // True once per clock. The delays 10, 20, 40, 80, 160 and 320 add up to 630 ms, so the
    // seventh, 640, crosses 1000 at 1270; from then on each delay is 1000.
    const bool firstLongWait = waited_ < kNoticeAfterMs && waited_ + delay_ >= kNoticeAfterMs;
    waited_ += delay_;
    delay_ = std::min(delay_ * 2, kLongestDelayMs);
    if (const HeldFileNotice notice = heldFileNotice; firstLongWait && notice != nullptr) {
        notice(heldFileNoticeContext,
               alsoWritten_ != nullptr && PathExists(*alsoWritten_) ? *alsoWritten_ : subject_);
    }
    return true;
}

// The former value is kept so that the end of a nested scope does not switch off the outer one.
CleanUpScope::CleanUpScope() : before_(cleaningUp) {
    cleaningUp = true;
}

CleanUpScope::~CleanUpScope() {
    cleaningUp = before_;
}

void NoteHolder(const FilePath& subject, DWORD error, const FilePath* alsoWritten) {
    // The target of a rename where there is one to hold, unless only its
    // source is known to be held.
    const FilePath* named =
        alsoWritten != nullptr && PathExists(*alsoWritten) ? alsoWritten : &subject;
    std::string holders = Holders(*named);
    // The target has no known holder, so the source is asked; if that has none either, the note
    // still names the target.
    if (holders.empty() && named != &subject) {
        holders = Holders(subject);
        named = holders.empty() ? named : &subject;
    }
    std::string note = PathToUtf8(*named) + Cause(error, *named) + holders;
    const std::lock_guard<std::mutex> lock(notesMutex);
    // The same note is kept once, however many changes failed for that reason.
    if (std::find(notes.begin(), notes.end(), note) == notes.end()) {
        notes.push_back(std::move(note));
    }
}

std::string TakeHeldFileReport() {
    const std::lock_guard<std::mutex> lock(notesMutex);
    std::string report;
    for (const std::string& note : notes) {
        report += (report.empty() ? "" : "; ") + note;
    }
    notes.clear();
    return report;
}

std::wstring SystemPath(const FilePath& path) {
    std::wstring text = path.native();
    std::replace(text.begin(), text.end(), L'/', L'\\');
    const bool drive = text.size() >= 3 && text[1] == L':' && text[2] == L'\\';
    const bool share = text.size() >= 2 && text[0] == L'\\' && text[1] == L'\\';
    // Must come before the share case, since these prefixes also begin with two backslashes.
    if (text.rfind(L"\\\\?\\", 0) == 0 || text.rfind(L"\\\\.\\", 0) == 0) {
        return text;
    }
    if (drive) {
        return L"\\\\?\\" + text;
    }
    if (share) {
        // \\server\share\a becomes \\?\UNC\server\share\a, the two leading backslashes being
        // dropped.
        return L"\\\\?\\UNC\\" + text.substr(2);
    }
    // A relative path cannot take the prefix and goes through with only its slashes changed.
    return text;
}

}  // namespace platform::win32

namespace platform {

void SetHeldFileNotice(HeldFileNotice notice, void* context) {
    // The context goes first, so that a thread which sees the new notice also finds its context
    // set.
    win32::heldFileNoticeContext = context;
    win32::heldFileNotice = notice;
}

}  // namespace platform
