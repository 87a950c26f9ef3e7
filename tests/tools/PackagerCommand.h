#pragma once

#include <string>

namespace testing_support {

// Runs autoupdate-package with arguments (shell words); what it printed,
// standard error included, and whether it succeeded.
struct PackagerRun {
    bool succeeded = false;
    std::string output;
};
PackagerRun RunPackager(const std::string& arguments);

}  // namespace testing_support
