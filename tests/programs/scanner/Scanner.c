/* A stand-in for a real-time virus scanner or the search indexer, for the
 * end-to-end tests: it watches a folder and its subfolders and holds each
 * new or changed file open for a moment, as those do, without letting it be
 * renamed or deleted meanwhile.
 *
 *   scanner.exe FOLDER LOG [MILLISECONDS]
 *
 * It writes "watching" to LOG once it watches, then "held PATH" for each file
 * it holds; it runs until it is ended. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#define MAX_HELD 256

typedef struct {
    HANDLE file;
    ULONGLONG until;
} Held;

static Held held[MAX_HELD];
static FILE* logFile;

static void CloseExpired(ULONGLONG now) {
    for (int i = 0; i < MAX_HELD; ++i) {
        if (held[i].file != NULL && held[i].until <= now) {
            CloseHandle(held[i].file);
            held[i].file = NULL;
        }
    }
}

static void Hold(const wchar_t* path, DWORD milliseconds) {
    /* Read and write shared, delete not: what scanners do. */
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        return; /* a folder, or gone already */
    }
    for (int i = 0; i < MAX_HELD; ++i) {
        if (held[i].file == NULL) {
            held[i].file = file;
            held[i].until = GetTickCount64() + milliseconds;
            fwprintf(logFile, L"held %ls\n", path);
            fflush(logFile);
            return;
        }
    }
    CloseHandle(file);
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        fwprintf(stderr, L"usage: scanner.exe FOLDER LOG [MILLISECONDS]\n");
        return 2;
    }
    const DWORD milliseconds = argc > 3 ? (DWORD)_wtoi(argv[3]) : 1500;
    logFile = _wfopen(argv[2], L"w");
    HANDLE folder = CreateFileW(argv[1], FILE_LIST_DIRECTORY,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED,
                                NULL);
    if (logFile == NULL || folder == INVALID_HANDLE_VALUE) {
        fwprintf(stderr, L"scanner: cannot watch %ls\n", argv[1]);
        return 1;
    }
    static DWORD buffer[16384];
    OVERLAPPED overlapped = {0};
    overlapped.hEvent = CreateEventW(NULL, TRUE, FALSE, NULL);
    const DWORD filter =
        FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
    BOOL pending = FALSE;
    for (;;) {
        if (!pending) {
            ResetEvent(overlapped.hEvent);
            if (!ReadDirectoryChangesW(folder, buffer, sizeof(buffer), TRUE, filter, NULL,
                                       &overlapped, NULL)) {
                return 1;
            }
            if (ftell(logFile) == 0) {
                fwprintf(logFile, L"watching\n");
                fflush(logFile);
            }
            pending = TRUE;
        }
        const DWORD waited = WaitForSingleObject(overlapped.hEvent, 50);
        CloseExpired(GetTickCount64());
        if (waited != WAIT_OBJECT_0) {
            continue;
        }
        pending = FALSE;
        DWORD bytes = 0;
        if (!GetOverlappedResult(folder, &overlapped, &bytes, FALSE) || bytes == 0) {
            continue;
        }
        for (FILE_NOTIFY_INFORMATION* change = (FILE_NOTIFY_INFORMATION*)buffer;;) {
            if (change->Action == FILE_ACTION_ADDED || change->Action == FILE_ACTION_MODIFIED ||
                change->Action == FILE_ACTION_RENAMED_NEW_NAME) {
                wchar_t path[MAX_PATH * 2];
                _snwprintf(path, MAX_PATH * 2, L"%ls\\%.*ls", argv[1],
                           (int)(change->FileNameLength / sizeof(wchar_t)), change->FileName);
                path[MAX_PATH * 2 - 1] = L'\0';
                Hold(path, milliseconds);
            }
            if (change->NextEntryOffset == 0) {
                break;
            }
            change = (FILE_NOTIFY_INFORMATION*)((char*)change + change->NextEntryOffset);
        }
    }
}
