#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A process started by a test and ended with the object. It inherits the
// test's environment.
class ChildProcess {
public:
    ChildProcess(const std::string& executable, const std::vector<std::string>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Kill();
    // Waits for the process to end (two minutes at most, then kills it) and
    // gives its exit code, -1 when it was killed.
    int Wait();

private:
    std::intptr_t handle_ = 0;
};

// Sets a variable of the test's environment, which children inherit.
void SetEnvironment(const std::string& name, const std::string& value);

// Waits until path exists and is not empty (10 s at most); false on timeout.
bool WaitForFile(const std::string& path);

// Counts the processes that this test process starts from now on (a client
// launched by the code under test, say), so that a test can tell for certain
// that none was started: natively every posix_spawn is counted, on Windows the
// test process and whatever it starts share a job object.
class StartedProcesses {
public:
    StartedProcesses();

    // Waits until every process started since construction has ended (a
    // minute at most) and says how many there were. A ChildProcess must be
    // ended before.
    int WaitForAll();

private:
    unsigned long baseline_ = 0;
};

}  // namespace testing_support
