// autoupdate-inspect: tells what an update left behind in an install
// directory: the client's version, the recorded packages, the releases put
// back after a failed first start, and the fields of the launch tokens the
// client received.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "encoding/Hex.h"
#include "install/ClientInspection.h"
#include "install/InstalledPackages.h"
#include "install/RevertedReleases.h"
#include "record/RunLog.h"
#include "serviceclient/Credentials.h"
#include "tools/common/CommandLine.h"

namespace {

constexpr char kUsage[] = R"(usage: autoupdate-inspect INSTALL_DIR TOKEN_KEY_HEX

Prints the ProductVersion of INSTALL_DIR/MarlowBridge.exe (1.101 means that
no client is installed), the packages that INSTALL_DIR/update.ini records,
for each line of the test client's log (INSTALL_DIR/MarlowBridge.log) the
four fields of its launch token, decrypted with the 32-hex-digit key, and
the organisation's policy that the last run found, and the lines of that
run in the updater's log (INSTALL_DIR/autoupdate.log).
Exit code 1 when a token does not decrypt with the key.
)";

constexpr std::size_t kTokenFields = 4;
constexpr const char* kFieldNames[kTokenFields] = {"updater directory", "edition", "service host",
                                                   "web host"};

// The four "|"-separated fields of a launch token decrypted with key, or
// nothing when the key is not the one it was made with: the plain text is
// then not four fields of printable text.
std::optional<std::vector<std::string>> DecryptToken(const std::string& hex,
                                                     const std::string& key) {
    std::string plain;
    AesDecryptHex(hex, plain, reinterpret_cast<const std::uint8_t*>(key.data()));
    plain.resize(plain.find_last_not_of('\0') + 1);  // the zero padding goes
    std::vector<std::string> fields(1);
    for (const char c : plain) {
        if (c == '|') {
            fields.emplace_back();
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return std::nullopt;
        } else {
            fields.back() += c;
        }
    }
    if (fields.size() != kTokenFields) {
        return std::nullopt;
    }
    return fields;
}

// The lines of the updater's log from the last run's start on.
void PrintLastRun(const std::string& path) {
    std::ifstream log(path);
    std::vector<std::string> lastRun;
    for (std::string line; std::getline(log, line);) {
        if (line.find(" start: autoupdate") != std::string::npos) {
            lastRun.clear();
        }
        lastRun.push_back(line);
    }
    if (lastRun.empty()) {
        std::cout << "last run: no log\n";
        return;
    }
    // The run logs the organisation's policy it found, as "policy: updates ...".
    constexpr char kPolicyLine[] = " policy: updates ";
    const auto policy = std::find_if(lastRun.begin(), lastRun.end(), [&](const std::string& line) {
        return line.find(kPolicyLine) != std::string::npos;
    });
    std::cout << "policy in effect: "
              << (policy == lastRun.end() ? "not logged"
                                          : policy->substr(policy->find(kPolicyLine) + 9))
              << "\n";
    std::cout << "last run:\n";
    for (const std::string& line : lastRun) {
        std::cout << "  " << line << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine options("autoupdate-inspect", kUsage);
    const std::vector<std::string> arguments = options.Parse(argc, argv);
    if (arguments.size() != 2) {
        options.Fail("give INSTALL_DIR and TOKEN_KEY_HEX (see --help)");
    }
    const std::string& directory = arguments[0];
    std::string key;
    if (arguments[1].size() != 32 || !HexDecode(arguments[1], key) || key.size() != 16) {
        options.Fail("the key must be 32 hex digits");
    }
    if (!std::filesystem::is_directory(directory)) {
        options.Fail(directory + " is not a folder");
    }
    std::cout << "installed version: " << GetProductVersion(directory + "/MarlowBridge.exe")
              << "\n";
    for (const auto& [name, digest] :
         ReadInstalledPackages(installed_packages::PathIn(directory))) {
        std::cout << "recorded package: " << name << " (MD5 " << digest << ")\n";
    }
    for (const auto& reverted : reverted_releases::Read(directory)) {
        std::cout << "reverted: " << reverted.version << ", its first start failed ("
                  << reverted.why << "); not installed again\n";
    }
    std::ifstream log(directory + "/MarlowBridge.log");
    int launch = 0;
    bool allDecrypted = true;
    for (std::string line; std::getline(log, line);) {
        const auto start = line.find_first_not_of(' ');
        // Blank lines, and starts without a token (a test's own), say nothing.
        if (start == std::string::npos ||
            line.find_first_not_of("0123456789ABCDEFabcdef", start) != std::string::npos) {
            continue;
        }
        std::cout << "launch " << ++launch << ": command line of " << line.size()
                  << " characters\n";
        const auto fields = DecryptToken(line.substr(start), key);
        if (!fields) {
            std::cout << "  the token does not decrypt with this key\n";
            allDecrypted = false;
            continue;
        }
        for (std::size_t i = 0; i < kTokenFields; ++i) {
            std::cout << "  " << kFieldNames[i] << ": " << (*fields)[i] << "\n";
        }
    }
    PrintLastRun(directory + "/" + RunLog::kFileName);
    return allDecrypted ? 0 : 1;
}
