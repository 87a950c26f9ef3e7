#pragma once

#include <cstdint>
#include <string>

namespace testing_support {

// A process started by a test and ended with the object.
class ChildProcess {
public:
    ChildProcess(const std::string& executable, const std::string& argument);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Kill();

private:
    std::intptr_t handle_ = 0;
};

// Waits until path exists and is not empty (10 s at most); false on timeout.
bool WaitForFile(const std::string& path);

}  // namespace testing_support
