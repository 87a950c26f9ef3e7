/* A stand-in for a scanner that holds one file open without sharing it, for
 * the tests of what meets such a file: nobody may open, run, rename or
 * delete it meanwhile.
 *
 *   holder.exe FILE READY MILLISECONDS
 *
 * It creates READY once it holds FILE, and lets go of it after MILLISECONDS. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        fwprintf(stderr, L"usage: holder.exe FILE READY MILLISECONDS\n");
        return 2;
    }
    HANDLE file =
        CreateFileW(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) {
        fwprintf(stderr, L"holder: cannot open %ls (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    FILE* ready = _wfopen(argv[2], L"w");
    if (ready == NULL) {
        return 1;
    }
    fputs("held\n", ready);
    fclose(ready);
    Sleep((DWORD)_wtoi(argv[3]));
    CloseHandle(file);
    return 0;
}
