/*
 * Turns a tool's long options into writes to the caller's own variables. Value, Repeated and Flag
 * each record a name and a pointer to a target, and Parse then builds a getopt_long table from
 * those records, fills the targets and returns the remaining words. Bad usage ends the process
 * through Fail.
 */
#include "tools/common/CommandLine.h"

#include <getopt.h>

#include <cstdlib>
#include <iostream>

namespace {

constexpr int kHelp = 1;
// Option i has code i + 2, so 56 options fit before a code reaches ':' (58), which getopt_long
// returns for a missing value.
constexpr int kFirstOption = 2;

}  // namespace

CommandLine::CommandLine(std::string tool, std::string usage)
    : tool_(std::move(tool)), usage_(std::move(usage)) {}

// Only the target's address is kept, so the target must outlive Parse; a repeated option
// overwrites it.
CommandLine& CommandLine::Value(const char* name, std::string& target) {
    options_.push_back({name, &target, nullptr, nullptr});
    return *this;
}

CommandLine& CommandLine::Repeated(const char* name, std::vector<std::string>& target) {
    options_.push_back({name, nullptr, &target, nullptr});
    return *this;
}

CommandLine& CommandLine::Flag(const char* name, bool& target) {
    options_.push_back({name, nullptr, nullptr, &target});
    return *this;
}

std::vector<std::string> CommandLine::Parse(int argc, char** argv) {
    std::vector<option> table;
    table.push_back({"help", no_argument, nullptr, kHelp});
    for (std::size_t i = 0; i < options_.size(); ++i) {
        table.push_back({options_[i].name.c_str(),
                         options_[i].flag != nullptr ? no_argument : required_argument, nullptr,
                         kFirstOption + static_cast<int>(i)});
    }
    // getopt_long finds the table's end by this all-zero entry.
    table.push_back({nullptr, 0, nullptr, 0});

    opterr = 0;  // the messages below say it in the tools' words
    for (;;) {
        // A leading ":" tells a missing value (':') from an unknown option ('?').
        const int code = getopt_long(argc, argv, ":", table.data(), nullptr);
        if (code == -1) {
            break;
        }
        if (code == kHelp) {
            std::cout << usage_;
            std::exit(0);
        }
        if (code == ':') {
            // Fail does not return; otherwise ':' would be taken for an option index below.
            Fail(std::string("option ") + argv[optind - 1] + " needs a value (see --help)");
        }
        if (code == '?') {
            Fail(std::string("unknown option ") + argv[optind - 1] + " (see --help)");
        }
        const Option& chosen = options_[static_cast<std::size_t>(code - kFirstOption)];
        if (chosen.flag != nullptr) {
            *chosen.flag = true;
        } else if (chosen.values != nullptr) {
            chosen.values->push_back(optarg);
        } else {
            *chosen.value = optarg;
        }
    }
    return std::vector<std::string>(argv + optind, argv + argc);
}

// Exits with 2, while --help exits with 0.
void CommandLine::Fail(const std::string& message) const {
    std::cerr << tool_ << ": " << message << "\n";
    std::exit(2);
}
