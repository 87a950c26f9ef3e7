/* MarlowBridge.exe for tests: a stand-in for the client that appends the
 * command line it was started with to MarlowBridge.log beside itself. With
 * the argument --stay it keeps running for a minute, so that tests can find
 * it among the running processes. */
#include <stdio.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>

static void LogPath(char* path, size_t size) {
    char module[MAX_PATH + 1] = {0};
    GetModuleFileNameA(NULL, module, MAX_PATH);
    char* slash = strrchr(module, '\\');
    if (slash != NULL) {
        *slash = '\0';
    }
    snprintf(path, size, "%s\\MarlowBridge.log", module);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    /* The whole command line, as the updater handed it over. */
    const char* line = GetCommandLineA();
    char path[MAX_PATH + 32];
    LogPath(path, sizeof(path));
    FILE* log = fopen(path, "ab");
    if (log != NULL) {
        fprintf(log, "%s\n", line);
        fclose(log);
    }
    if (strstr(line, "--stay") != NULL) {
        Sleep(60 * 1000);
    }
    return 0;
}

#else
#include <limits.h>
#include <unistd.h>

int main(int argc, char** argv) {
    char path[PATH_MAX + 32] = {0};
    ssize_t length = readlink("/proc/self/exe", path, PATH_MAX);
    if (length <= 0) {
        return 1;
    }
    path[length] = '\0';
    char* slash = strrchr(path, '/');
    strcpy(slash != NULL ? slash + 1 : path, "MarlowBridge.log");

    /* The arguments as a Windows command line would carry them: a blank
     * before each. */
    int stay = 0;
    FILE* log = fopen(path, "ab");
    for (int i = 1; i < argc; ++i) {
        if (log != NULL) {
            fprintf(log, " %s", argv[i]);
        }
        stay |= strcmp(argv[i], "--stay") == 0;
    }
    if (log != NULL) {
        fputc('\n', log);
        fclose(log);
    }
    if (stay) {
        sleep(60);
    }
    return 0;
}
#endif
