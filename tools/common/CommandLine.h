#pragma once

#include <string>
#include <vector>

// The deployment tools' command lines, read with getopt_long: options of the
// form --name VALUE (or --name=VALUE), flags, and --help, which prints the
// tool's usage on standard output. A wrong command line ends the tool with
// exit code 2 and a one-line message on standard error.
class CommandLine {
public:
    CommandLine(std::string tool, std::string usage);

    // The option --name sets target; a repeated one collects every value.
    CommandLine& Value(const char* name, std::string& target);
    CommandLine& Repeated(const char* name, std::vector<std::string>& target);
    CommandLine& Flag(const char* name, bool& target);

    // Reads argv and returns the arguments that are not options.
    std::vector<std::string> Parse(int argc, char** argv);

    // Ends the tool: "TOOL: message" on standard error, exit code 2.
    [[noreturn]] void Fail(const std::string& message) const;

private:
    struct Option {
        std::string name;
        std::string* value = nullptr;
        std::vector<std::string>* values = nullptr;
        bool* flag = nullptr;
    };

    std::string tool_;
    std::string usage_;
    std::vector<Option> options_;
};
