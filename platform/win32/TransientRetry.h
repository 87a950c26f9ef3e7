#pragma once

#include <windows.h>

#include <string>

#include "platform/FileSystem.h"

// Real-time scanners and the search indexer open each new or changed file
// for a moment, without FILE_SHARE_DELETE; a rename, a replace or a delete
// then fails with a sharing violation or access denied. Such failures are
// tried again, with back-off, for about ten seconds in all.
namespace platform::win32 {

// Whether error, met on path, may pass: a sharing or lock violation, or
// access denied on a file that is not read-only (one that is stays so; the
// callers that may replace it clear the bit).
bool IsTransientError(DWORD error, const FilePath& path);

// The error that the tests inject into this try of a change, or 0.
DWORD TakeInjectedError();

// Waits before the next try; false when the time for retries has run out.
class RetryClock {
public:
    RetryClock();
    bool WaitBeforeRetry();

private:
    ULONGLONG start_;
    DWORD delay_;
};

// Notes which process holds path, for TakeHeldFileReport().
void NoteHolder(const FilePath& path);

// Why the last change on this thread that ran out of retries could not be
// made, "PATH is held by NAME (process ID)", and forgets it; empty when
// none did since.
std::string TakeHeldFileReport();

// Runs change (true on success, the system's last error set otherwise)
// until it succeeds, fails for good, or the time for retries runs out;
// path names the file that a scanner would hold.
template <typename Change>
bool RetryTransient(const FilePath& path, Change change) {
    RetryClock clock;
    for (;;) {
        const DWORD injected = TakeInjectedError();
        if (injected == 0 && change()) {
            return true;
        }
        const DWORD error = injected != 0 ? injected : ::GetLastError();
        const bool transient = IsTransientError(error, path);
        if (!transient || !clock.WaitBeforeRetry()) {
            if (transient) {
                NoteHolder(path);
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
