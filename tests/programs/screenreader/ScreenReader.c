/* screenreader.exe: a stand-in for a screen reader, for the end-to-end
 * tests. It reads the updater's windows from another process as a reader
 * does (AccessibleObjectFromWindow, AccessibleChildren, the IAccessible
 * properties) and records the WinEvents that the windows send.
 *
 *   screenreader.exe SECONDS GATES [escape]
 *
 * The run it follows asks the upgrade prompt, then downloads two packages
 * whose answers the service holds until a file appears in the folder GATES:
 * "first" for the first package, "second" for the second. It
 *   1. waits for the prompt, reads the splash window behind it and presses OK;
 *   2. reads the download window while the first package is held (0 %), then
 *      lets the package come, or, with "escape", presses Escape in the window
 *      and lets it come only once the window is gone;
 *   3. reads the window part way, and at 100 % while the second package is
 *      held, then lets that come;
 *   4. prints every event it recorded once the window is gone.
 * Output lines, UTF-8, the first once it listens for events:
 *   listening
 *   read WHEN: name "..." role ROLE children N
 *   read WHEN child K: role ROLE name "..." value "..."
 *   event EVENT WINDOWCLASS child K at TICKS: "..." (the name or value read
 *     then; the time is the event's)
 *   opened GATE (among the events, where it was opened)
 * Exit code 0 when it got through, 1 when something did not come in time. */
#define COBJMACROS
#include <windows.h>

#include <oleacc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../boxdriver/UpdaterBox.h"

/* Written out: the IID that mingw-w64's import libraries carry is not it. */
static const IID kIidIAccessible = {
    0x618736e0, 0x3c3d, 0x11cf, {0x81, 0x0c, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

static DWORD deadline;

/* Events wait here until the pump returns: reading an object from inside
 * the hook would let the next events in while the first is read. */
typedef struct {
    DWORD event;
    HWND window;
    LONG object;
    LONG child;
    DWORD time;
} PendingEvent;
static PendingEvent pending[4096];
static int pendingCount;

/* What the events read, printed at the end. */
static char recorded[4096][512];
static int recordedCount;
static int lastPercent = -1;

static void Utf8(const wchar_t* text, char* out, int size) {
    out[0] = '\0';
    if (text != NULL) {
        WideCharToMultiByte(CP_UTF8, 0, text, -1, out, size, NULL, NULL);
    }
}

static const char* RoleText(LONG role) {
    switch (role) {
        case ROLE_SYSTEM_CLIENT:
            return "client";
        case ROLE_SYSTEM_WINDOW:
            return "window";
        case ROLE_SYSTEM_STATICTEXT:
            return "statictext";
        case ROLE_SYSTEM_PROGRESSBAR:
            return "progressbar";
        default:
            return "other";
    }
}

static const char* EventText(DWORD event) {
    switch (event) {
        case EVENT_OBJECT_SHOW:
            return "show";
        case EVENT_OBJECT_HIDE:
            return "hide";
        case EVENT_OBJECT_NAMECHANGE:
            return "namechange";
        case EVENT_OBJECT_VALUECHANGE:
            return "valuechange";
        default:
            return NULL;
    }
}

static VARIANT ChildId(LONG id) {
    VARIANT child;
    VariantInit(&child);
    child.vt = VT_I4;
    child.lVal = id;
    return child;
}

/* A BSTR property as UTF-8; empty when there is none. */
static void ReadText(IAccessible* object, LONG child, HRESULT (*get)(IAccessible*, VARIANT, BSTR*),
                     char* out, int size) {
    BSTR text = NULL;
    out[0] = '\0';
    if (SUCCEEDED(get(object, ChildId(child), &text)) && text != NULL) {
        Utf8(text, out, size);
        SysFreeString(text);
    }
}

static HRESULT GetName(IAccessible* object, VARIANT child, BSTR* text) {
    return IAccessible_get_accName(object, child, text);
}

static HRESULT GetValue(IAccessible* object, VARIANT child, BSTR* text) {
    return IAccessible_get_accValue(object, child, text);
}

static LONG ReadRole(IAccessible* object, LONG child) {
    VARIANT role;
    VariantInit(&role);
    if (SUCCEEDED(IAccessible_get_accRole(object, ChildId(child), &role)) && role.vt == VT_I4) {
        return role.lVal;
    }
    VariantClear(&role);
    return 0;
}

/* Prints the window's client object and its children as a reader finds
 * them: through AccessibleChildren. */
static int ReadWindow(const char* when, HWND window) {
    IAccessible* object = NULL;
    if (FAILED(AccessibleObjectFromWindow(window, (DWORD)OBJID_CLIENT, &kIidIAccessible,
                                          (void**)&object)) ||
        object == NULL) {
        printf("read %s: no accessible object\n", when);
        return 1;
    }
    char name[512];
    char value[512];
    LONG count = 0;
    IAccessible_get_accChildCount(object, &count);
    ReadText(object, CHILDID_SELF, GetName, name, sizeof(name));
    printf("read %s: name \"%s\" role %s children %ld\n", when, name,
           RoleText(ReadRole(object, CHILDID_SELF)), count);
    VARIANT children[16];
    LONG obtained = 0;
    if (count > 0 && count <= 16 &&
        SUCCEEDED(AccessibleChildren(object, 0, count, children, &obtained))) {
        for (LONG i = 0; i < obtained; ++i) {
            if (children[i].vt == VT_I4) {
                const LONG id = children[i].lVal;
                ReadText(object, id, GetName, name, sizeof(name));
                ReadText(object, id, GetValue, value, sizeof(value));
                printf("read %s child %ld: role %s name \"%s\" value \"%s\"\n", when, id,
                       RoleText(ReadRole(object, id)), name, value);
            } else {
                printf("read %s child %ld: an object of its own\n", when, i + 1);
            }
            VariantClear(&children[i]);
        }
    }
    IAccessible_Release(object);
    fflush(stdout);
    return 0;
}

static int IsUpdaterWindow(HWND window, char* className, int size) {
    className[0] = '\0';
    GetClassNameA(window, className, size);
    return strcmp(className, "ShowStartWnd") == 0 || strcmp(className, "DownLoadWnd") == 0;
}

static void CALLBACK OnEvent(HWINEVENTHOOK hook, DWORD event, HWND window, LONG object, LONG child,
                             DWORD thread, DWORD time) {
    char className[64];
    (void)hook;
    (void)thread;
    if (object == OBJID_CLIENT && EventText(event) != NULL &&
        IsUpdaterWindow(window, className, sizeof(className)) && pendingCount < 4096) {
        pending[pendingCount].event = event;
        pending[pendingCount].window = window;
        pending[pendingCount].object = object;
        pending[pendingCount].child = child;
        pending[pendingCount].time = time;
        ++pendingCount;
    }
}

/* Reads what each pending event is about, as a reader would on hearing it. */
static void ReadPendingEvents(void) {
    for (int i = 0; i < pendingCount && recordedCount < 4096; ++i) {
        const PendingEvent* e = &pending[i];
        char className[64];
        char text[400] = "";
        GetClassNameA(e->window, className, sizeof(className));
        IAccessible* object = NULL;
        VARIANT child;
        VariantInit(&child);
        if (e->event != EVENT_OBJECT_HIDE &&
            SUCCEEDED(AccessibleObjectFromEvent(e->window, (DWORD)e->object, (DWORD)e->child,
                                                &object, &child)) &&
            object != NULL) {
            const LONG id = child.vt == VT_I4 ? child.lVal : e->child;
            if (e->event == EVENT_OBJECT_VALUECHANGE) {
                ReadText(object, id, GetValue, text, sizeof(text));
                lastPercent = atoi(text);
            } else {
                ReadText(object, id, GetName, text, sizeof(text));
            }
            IAccessible_Release(object);
        }
        snprintf(recorded[recordedCount++], sizeof(recorded[0]),
                 "event %s %s child %ld at %lu: \"%s\"", EventText(e->event),
                 className[0] ? className : "(gone)", e->child, e->time, text);
    }
    pendingCount = 0;
}

/* Runs this thread's messages (the hook's events come as messages) for a
 * moment, then reads what came. */
static void Pump(DWORD milliseconds) {
    const DWORD end = GetTickCount() + milliseconds;
    do {
        MSG message;
        while (PeekMessageW(&message, NULL, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
    } while (GetTickCount() < end);
    ReadPendingEvents();
}

static HWND WaitForBox(void) {
    HWND found = FindUpdaterBox();
    while (found == NULL && GetTickCount() < deadline) {
        Pump(50);
        found = FindUpdaterBox();
    }
    return found;
}

static HWND WaitForWindow(const char* className) {
    while (GetTickCount() < deadline) {
        HWND window = FindWindowA(className, NULL);
        if (window != NULL && IsWindowVisible(window)) {
            return window;
        }
        Pump(50);
    }
    return NULL;
}

/* Opens a gate, and notes when among the events. */
static void OpenGate(const char* gates, const char* name) {
    ReadPendingEvents();
    if (recordedCount < 4096) {
        snprintf(recorded[recordedCount++], sizeof(recorded[0]), "opened %s", name);
    }
    char path[MAX_PATH];
    snprintf(path, sizeof(path), "%s\\%s", gates, name);
    HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
    }
}

static int Fail(const char* what) {
    ReadPendingEvents();
    for (int i = 0; i < recordedCount; ++i) {
        printf("%s\n", recorded[i]);
    }
    printf("failed: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "escape") != 0)) {
        fprintf(stderr, "usage: screenreader.exe SECONDS GATES [escape]\n");
        return 2;
    }
    const char* gates = argv[2];
    const int escape = argc == 4;
    deadline = GetTickCount() + (DWORD)atoi(argv[1]) * 1000;
    CoInitialize(NULL);
    const HWINEVENTHOOK hook = SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_VALUECHANGE, NULL,
                                               OnEvent, 0, 0, WINEVENT_OUTOFCONTEXT);
    if (hook == NULL) {
        return Fail("SetWinEventHook");
    }
    printf("listening\n");
    fflush(stdout);

    const HWND box = WaitForBox();
    if (box == NULL) {
        return Fail("no upgrade prompt");
    }
    const HWND splash = FindWindowA("ShowStartWnd", NULL);
    if (splash == NULL || ReadWindow("splash", splash) != 0) {
        return Fail("no splash window");
    }
    WaitUntilActive(box, deadline, Pump);
    PostMessageA(box, WM_COMMAND, IDOK, 0);

    const HWND download = WaitForWindow("DownLoadWnd");
    if (download == NULL) {
        return Fail("no download window");
    }
    Pump(300);
    ReadWindow("download held", download);
    if (escape) {
        PostMessageA(download, WM_KEYDOWN, VK_ESCAPE, 0);
        while (IsWindow(download) && GetTickCount() < deadline) {
            Pump(50);
        }
        OpenGate(gates, "first");
        OpenGate(gates, "second");
        if (IsWindow(download)) {
            return Fail("Escape left the download window open");
        }
    } else {
        OpenGate(gates, "first");
        int partWay = 0;
        while (lastPercent < 100 && IsWindow(download) && GetTickCount() < deadline) {
            Pump(50);
            if (!partWay && lastPercent > 0 && lastPercent < 100) {
                partWay = 1;
                ReadWindow("download part way", download);
            }
        }
        if (lastPercent < 100) {
            return Fail("the bar did not reach 100%");
        }
        ReadWindow("download at 100%", download);
        OpenGate(gates, "second");
        while (IsWindow(download) && GetTickCount() < deadline) {
            Pump(50);
        }
        if (IsWindow(download)) {
            return Fail("the download window stayed");
        }
    }
    Pump(200);
    for (int i = 0; i < recordedCount; ++i) {
        printf("%s\n", recorded[i]);
    }
    UnhookWinEvent(hook);
    CoUninitialize();
    return 0;
}
