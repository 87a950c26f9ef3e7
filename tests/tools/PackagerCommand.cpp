/*
 * Runs the packager through a shell and gathers its output, reading the pipe to its end before
 * closing it for the exit status.
 */
#include "tools/PackagerCommand.h"

#include <cstdio>
#include <memory>

namespace testing_support {

PackagerRun RunPackager(const std::string& arguments) {
    const std::string command = std::string(AUTOUPDATE_PACKAGE_TOOL) + " " + arguments + " 2>&1";
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    PackagerRun run;
    char buffer[512];
    while (pipe && std::fgets(buffer, sizeof(buffer), pipe.get()) != nullptr) {
        run.output += buffer;
    }
    // release() leaves the closing to this pclose, so the deleter does not close the pipe again;
    // without a pipe the run counts as failed.
    run.succeeded = pipe && pclose(pipe.release()) == 0;
    return run;
}

}  // namespace testing_support
