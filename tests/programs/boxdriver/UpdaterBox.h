/* The updater's message box as the Windows test programs find it: dialog
 * class "#32770", caption "MarlowBridge", visible. */
#pragma once

#include <windows.h>

#include <string.h>
#include <wchar.h>

static BOOL CALLBACK CheckForUpdaterBox(HWND window, LPARAM result) {
    char className[64] = {0};
    wchar_t caption[64] = {0};
    GetClassNameA(window, className, sizeof(className));
    GetWindowTextW(window, caption, 64);
    if (strcmp(className, "#32770") == 0 && wcscmp(caption, L"MarlowBridge") == 0 &&
        IsWindowVisible(window)) {
        *(HWND*)result = window;
        return FALSE;
    }
    return TRUE;
}

/* The box, or NULL while there is none. */
static HWND FindUpdaterBox(void) {
    HWND found = NULL;
    EnumWindows(CheckForUpdaterBox, (LPARAM)&found);
    return found;
}

/* Waits, with pause, until the box is its thread's active window or the
 * tick count passes deadline: the updater relabels the buttons while the box
 * is being activated, so a box is read and answered only then. */
static void WaitUntilActive(HWND box, DWORD deadline, void (*pause)(DWORD)) {
    GUITHREADINFO gui;
    memset(&gui, 0, sizeof(gui));
    gui.cbSize = sizeof(gui);
    const DWORD thread = GetWindowThreadProcessId(box, NULL);
    while (GetTickCount() < deadline &&
           !(GetGUIThreadInfo(thread, &gui) && gui.hwndActive == box)) {
        pause(20);
    }
}
