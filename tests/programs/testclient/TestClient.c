/* MarlowBridge.exe for tests: a stand-in for the client that appends the
 * command line it was started with to MarlowBridge.log beside itself. With
 * the argument --stay it keeps running for a minute, so that tests can find
 * it among the running processes.
 * Built with TESTCLIENT_CRASH it then writes crashed.txt beside itself and
 * dies of an access violation (SIGSEGV natively), as a release that cannot
 * start does; with TESTCLIENT_LINGER it runs until a file linger.end appears
 * beside it (a minute at most), so that a test decides when it ends; with
 * TESTCLIENT_BUSY it spins for three seconds, as a client busy at its start
 * does, and writes the rounds it made per second into busy.txt beside it. */
#include <stdio.h>
#include <string.h>
#include <time.h>

/* The file name beside the executable whose path is in path. */
static void Beside(char* path, const char* name) {
    char* slash = strrchr(path, '\\');
    char* other = strrchr(path, '/');
    slash = other > slash ? other : slash;
    strcpy(slash != NULL ? slash + 1 : path, name);
}

static void Pause(void);
/* Seconds from a fixed moment, for the busy variant. */
static double Now(void);

/* What the variant does once the command line is logged. */
static void Behave(const char* exePath) {
    char path[4096];
    snprintf(path, sizeof(path), "%s", exePath);
#if defined(TESTCLIENT_CRASH)
    Beside(path, "crashed.txt");
    FILE* note = fopen(path, "wb");
    if (note != NULL) {
        fputs("written by the client that crashed", note);
        fclose(note);
    }
    *(volatile int*)0 = 1;
#elif defined(TESTCLIENT_LINGER)
    Beside(path, "linger.end");
    for (int i = 0; i < 60 * 20; ++i) {
        FILE* end = fopen(path, "rb");
        if (end != NULL) {
            fclose(end);
            return;
        }
        Pause();
    }
#elif defined(TESTCLIENT_BUSY)
    Beside(path, "busy.txt");
    const double start = Now();
    unsigned long long rounds = 0;
    volatile unsigned long long sink = 0;
    while (Now() - start < 3.0) {
        for (int i = 0; i < 100000; ++i) {
            sink += (unsigned long long)i * i;
        }
        ++rounds;
    }
    FILE* rate = fopen(path, "wb");
    if (rate != NULL) {
        fprintf(rate, "%.1f\n", rounds / (Now() - start));
        fclose(rate);
    }
#else
    (void)path;
#endif
}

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
    char module[MAX_PATH + 1] = {0};
    GetModuleFileNameA(NULL, module, MAX_PATH);
    Behave(module);
    return 0;
}

static void Pause(void) {
    Sleep(50);
}

static double Now(void) {
    return GetTickCount64() / 1000.0;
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
    length = readlink("/proc/self/exe", path, PATH_MAX);
    path[length > 0 ? length : 0] = '\0';
    Behave(path);
    return 0;
}

static void Pause(void) {
    usleep(50 * 1000);
}

static double Now(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}
#endif
