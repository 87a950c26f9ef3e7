#pragma once

#include <windows.h>

#include <string>

#include "platform/FileSystem.h"

// Real-time scanners and the search indexer open each new or changed file
// for a moment, without FILE_SHARE_DELETE; a rename, a replace or a delete
// then fails with a sharing violation or access denied. Such failures are
// tried again, with back-off, from one budget for the whole run (about
// thirty seconds, file_faults::RetryBudget()), so that a file another
// program keeps open costs the run that much at most, not that much a file.
namespace platform::win32 {

// Whether error, met on path, may pass: a sharing or lock violation, or
// access denied on a file that is not read-only (one that is stays so; the
// callers that may replace it clear the bit). alsoWritten, when given, is
// the target of a rename: read-only, it refuses the rename for good too.
bool IsTransientError(DWORD error, const FilePath& path, const FilePath* alsoWritten = nullptr);

// The error that the tests inject into this try of a change, or 0.
DWORD TakeInjectedError();

// Waits before the next try; false when the run's budget for waiting has
// run out. Once a change has waited
// a second, the held-file notice hears of the file it waits for (see
// NoteHolder for a rename's).
class RetryClock {
public:
    RetryClock(const FilePath& subject, const FilePath* alsoWritten);
    bool WaitBeforeRetry();

private:
    const FilePath& subject_;
    const FilePath* alsoWritten_;
    ULONGLONG waited_ = 0;
    DWORD delay_;
};

// While one lives, the changes of its thread clean up the updater's own
// leftovers: access denied, what a DLL that another process keeps loaded
// gives, is never waited for (a later run takes it up again); a scanner's
// moment still is, from the run's budget.
class CleanUpScope {
public:
    CleanUpScope();
    ~CleanUpScope();
    CleanUpScope(const CleanUpScope&) = delete;
    CleanUpScope& operator=(const CleanUpScope&) = delete;

private:
    bool before_;
};

// Notes why a change on subject failed for good (held, locked, access
// denied, read-only) and which processes hold it, for TakeHeldFileReport();
// any thread. A rename over a file names that target, alsoWritten, unless
// only its source is known to be held.
void NoteHolder(const FilePath& subject, DWORD error, const FilePath* alsoWritten = nullptr);

// Every note since the last call, "; "-separated, and forgets them; empty
// when there were none.
std::string TakeHeldFileReport();

// Runs change (true on success, the system's last error set otherwise)
// until it succeeds, fails for good, or the budget for waiting runs out;
// subject names the file that a scanner would hold, alsoWritten the target
// of a rename.
template <typename Change>
bool RetryTransient(const FilePath& subject, Change change, const FilePath* alsoWritten = nullptr) {
    RetryClock clock(subject, alsoWritten);
    for (;;) {
        const DWORD injected = TakeInjectedError();
        if (injected == 0 && change()) {
            return true;
        }
        const DWORD error = injected != 0 ? injected : ::GetLastError();
        const bool transient = IsTransientError(error, subject, alsoWritten);
        if (!transient || !clock.WaitBeforeRetry()) {
            if (transient) {
                NoteHolder(subject, error, alsoWritten);
            }
            ::SetLastError(error);
            return false;
        }
    }
}

// path as the wide Win32 calls take it beyond MAX_PATH: an absolute path in
// the \\?\ form (\\?\UNC\ for a share), every "/" a "\".
std::wstring SystemPath(const FilePath& path);

}  // namespace platform::win32
