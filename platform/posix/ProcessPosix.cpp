/*
 * Starts programs, waits for their end and finds running ones by their executable. Both start
 * functions go through Spawn, which turns an error into a StartFailure. StartWatchedProcess then
 * opens a process descriptor for the child and hands it with the process id to a
 * PosixWatchedProcess, whose WaitForEnd polls the descriptor and reaps the child.
 * IsProcessRunningFrom shares none of this and walks /proc instead.
 */
#include "platform/Process.h"

#include <dirent.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

extern char** environ;

namespace platform {

namespace {

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// readlink adds no terminator, so its return value sets the string's length. The result is empty
// when the link cannot be read, for instance because the process has just ended.
std::string ExecutableOf(const char* processId) {
    char path[PATH_MAX + 1] = {};
    const std::string link = std::string("/proc/") + processId + "/exe";
    const ssize_t length = ::readlink(link.c_str(), path, PATH_MAX);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// The flag is true for the three errors named here and false for the rest, which are described by
// strerror.
StartFailure FailureOf(int error) {
    switch (error) {
        case ETXTBSY:
            return {true, "a file still open for writing"};
        case EACCES:
            return {true, "access denied"};
        case ENOENT:
            return {true, "file not found"};
        default:
            return {false, std::strerror(error)};
    }
}

// The child of application with the blank-separated words of commandLine as
// its arguments; 0 when it cannot be started.
pid_t Spawn(const std::string& application, const std::string& commandLine, StartFailure* failure) {
    // The application itself becomes argv[0]. The split is at white space and knows no quotes: the
    // line -d "a b" gives the three arguments -d, "a and b".
    std::vector<std::string> words{application};
    std::istringstream split(commandLine);
    for (std::string word; split >> word;) {
        words.push_back(word);
    }
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must be complete by now: adding to it
    // later could move them.
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawn returns its error instead of setting errno.
    const int error =
        ::posix_spawn(&child, application.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0) {
        if (failure != nullptr) {
            *failure = FailureOf(error);
        }
        return 0;
    }
    return child;
}

bool IsCrashSignal(int signal) {
    // Signals that a program's own fault raises. SIGKILL and SIGTERM are absent: a child ended by
    // them is signalled but not crashed.
    for (const int fatal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP}) {
        if (signal == fatal) {
            return true;
        }
    }
    return false;
}

// A process descriptor, readable once the child ends: a wait that needs no
// polling and no signal handler.
class PosixWatchedProcess : public WatchedProcess {
public:
    PosixWatchedProcess(pid_t child, int descriptor) : child_(child), descriptor_(descriptor) {}
    // WNOHANG collects a child that has ended already and does not wait for one still running.
    // After a successful WaitForEnd there is nothing left to collect, and the call merely fails.
    ~PosixWatchedProcess() override {
        ::close(descriptor_);
        ::waitpid(child_, nullptr, WNOHANG);
    }

    // Empty on a timeout as well as on an error. The end is given out once, since waitpid reaps
    // the child and a later call finds none.
    std::optional<ProcessEnd> WaitForEnd(std::chrono::milliseconds timeout) override {
        pollfd ready{descriptor_, POLLIN, 0};
        int polled = 0;
        do {
            polled = ::poll(&ready, 1, static_cast<int>(timeout.count()));
        } while (polled < 0 && errno == EINTR);
        int status = 0;
        if (polled <= 0 || ::waitpid(child_, &status, 0) != child_) {
            return std::nullopt;
        }
        ProcessEnd end;
        end.signalled = WIFSIGNALED(status);
        // A child killed by SIGSEGV gives status 11, crashed, and "signal 11"; one that returns 3
        // gives status 3 and "exit code 3".
        end.status =
            static_cast<std::uint32_t>(end.signalled ? WTERMSIG(status) : WEXITSTATUS(status));
        end.crashed = end.signalled && IsCrashSignal(WTERMSIG(status));
        end.description = (end.signalled ? "signal " : "exit code ") + std::to_string(end.status);
        return end;
    }

private:
    pid_t child_;
    int descriptor_;
};

}  // namespace

bool IsProcessRunningFrom(const std::string& exeName, const std::string& modulePath) {
    const std::unique_ptr<DIR, DirectoryCloser> processes(::opendir("/proc"));
    if (!processes) {
        return false;
    }
    while (const dirent* entry = ::readdir(processes.get())) {
        // In /proc the directories of processes are named by their number; the other entries are
        // skipped.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        const std::string executable = ExecutableOf(entry->d_name);
        const auto slash = executable.rfind('/');
        // The last part of the path must equal exeName and the whole path modulePath, both by
        // case, so a copy in another folder does not count.
        if (slash != std::string::npos &&
            executable.compare(slash + 1, std::string::npos, exeName) == 0 &&
            executable == modulePath) {
            return true;
        }
    }
    return false;
}

bool StartProcess(const std::string& application, const std::string& commandLine,
                  StartFailure* failure) {
    return Spawn(application, commandLine, failure) != 0;
}

std::unique_ptr<WatchedProcess> StartWatchedProcess(const std::string& application,
                                                    const std::string& commandLine,
                                                    StartFailure* failure) {
    const pid_t child = Spawn(application, commandLine, failure);
    if (child == 0) {
        return nullptr;
    }
    // The child has not been waited for yet, so its id still refers to it even if it has already
    // ended.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    if (descriptor < 0) {
        ::waitpid(child, nullptr, WNOHANG);
        if (failure != nullptr) {
            *failure = {false, "no handle on the process"};
        }
        return nullptr;
    }
    return std::make_unique<PosixWatchedProcess>(child, descriptor);
}

}  // namespace platform
