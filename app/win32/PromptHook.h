#pragma once

#include <windows.h>

// The hook of the upgrade prompt, installed for the worker thread while the
// prompt is shown; written and read only on that thread.
extern HHOOK promptHook;

// A WH_CBT hook procedure: when a window of this thread is about to be
// activated, its Cancel button (item IDCANCEL) gets the text "Exit" in the
// run's language.
LRESULT CALLBACK CancelRelabelProc(int code, WPARAM wParam, LPARAM lParam);
