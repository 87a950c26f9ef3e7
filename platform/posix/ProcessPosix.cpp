/*
 * Looks for running programs through /proc and starts new ones with posix_spawn. The two jobs
 * share no state, and failures show only as false.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <spawn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <vector>

extern char** environ;

namespace platform {

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

std::string ExecutableOf(const char* processId) {
    char path[PATH_MAX + 1] = {};
    const std::string link = std::string("/proc/") + processId + "/exe";
    // readlink adds no NUL, so the length bounds the string. A process that has ended or may not
    // be inspected gives an empty path.
    const ssize_t length = ::readlink(link.c_str(), path, PATH_MAX);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

}  // namespace

bool IsProcessRunningFrom(const std::string& exeName, const std::string& modulePath) {
    const std::unique_ptr<DIR, DirectoryCloser> processes(::opendir("/proc"));
    if (!processes) {
        return false;
    }
    while (const dirent* entry = ::readdir(processes.get())) {
        // Process directories are named by number; the other entries of /proc are skipped.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        const std::string executable = ExecutableOf(entry->d_name);
        const auto slash = executable.rfind('/');
        // An empty path has no slash and fails here. Both the file name and the full path must
        // match, with regard to case.
        if (slash != std::string::npos &&
            executable.compare(slash + 1, std::string::npos, exeName) == 0 &&
            executable == modulePath) {
            return true;
        }
    }
    return false;
}

bool StartProcess(const std::string& application, const std::string& commandLine) {
    // The application becomes argv[0]; commandLine holds only the arguments, parted at whitespace.
    std::vector<std::string> words{application};
    std::istringstream split(commandLine);
    for (std::string word; split >> word;) {
        words.push_back(word);
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must be complete by now and outlive
    // the spawn.
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    // Success means the child was started; nothing waits for it to end.
    return ::posix_spawn(&child, application.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
}

}  // namespace platform
