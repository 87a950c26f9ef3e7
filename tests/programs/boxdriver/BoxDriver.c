/* boxdriver.exe: finds the updater's message box (dialog class "#32770",
 * caption "MarlowBridge"), prints its text and button labels and presses a
 * button, so that scripts can answer the updater like a user.
 *
 *   boxdriver.exe SECONDS ok|cancel|none
 *   boxdriver.exe SECONDS window CLASS    waits for a visible window of CLASS
 *
 * Prints "text: ...", then "button N: LABEL" for each button, as UTF-8.
 * Exit code 0 when a box (or window) was found (and pressed), 1 when none
 * came. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "UpdaterBox.h"

static void Pause(DWORD milliseconds) {
    Sleep(milliseconds);
}

static void PrintUtf8(const char* label, const wchar_t* text) {
    char utf8[4096] = {0};
    WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof(utf8) - 1, NULL, NULL);
    printf("%s%s\n", label, utf8);
}

static BOOL CALLBACK PrintButton(HWND child, LPARAM unused) {
    char className[64] = {0};
    wchar_t text[256] = {0};
    char label[64];
    (void)unused;
    GetClassNameA(child, className, sizeof(className));
    if (_stricmp(className, "Button") == 0) {
        GetWindowTextW(child, text, 256);
        snprintf(label, sizeof(label), "button %d: ", GetDlgCtrlID(child));
        PrintUtf8(label, text);
    }
    return TRUE;
}

static int WaitForWindow(const char* className, DWORD deadline) {
    for (;;) {
        HWND window = FindWindowA(className, NULL);
        if (window != NULL && IsWindowVisible(window)) {
            return 0;
        }
        if (GetTickCount() >= deadline) {
            return 1;
        }
        Sleep(50);
    }
}

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[2], "window") == 0) {
        return WaitForWindow(argv[3], GetTickCount() + (DWORD)atoi(argv[1]) * 1000);
    }
    if (argc != 3) {
        fprintf(stderr,
                "usage: boxdriver.exe SECONDS ok|cancel|none\n"
                "       boxdriver.exe SECONDS window CLASS\n");
        return 2;
    }
    const DWORD deadline = GetTickCount() + (DWORD)atoi(argv[1]) * 1000;
    HWND found = FindUpdaterBox();
    while (found == NULL && GetTickCount() < deadline) {
        Sleep(100);
        found = FindUpdaterBox();
    }
    if (found == NULL) {
        printf("no box\n");
        return 1;
    }
    WaitUntilActive(found, GetTickCount() + 5000, Pause);
    wchar_t text[4096] = {0};
    GetDlgItemTextW(found, 0xFFFF, text, 4096);
    PrintUtf8("text: ", text);
    EnumChildWindows(found, PrintButton, 0);
    fflush(stdout);
    if (strcmp(argv[2], "ok") == 0) {
        PostMessageA(found, WM_COMMAND, IDOK, 0);
    } else if (strcmp(argv[2], "cancel") == 0) {
        PostMessageA(found, WM_COMMAND, IDCANCEL, 0);
    }
    return 0;
}
