#include "install/ClientLaunch.h"

#include <chrono>
#include <iterator>
#include <memory>
#include <thread>

#include "DeploymentSettings.h"
#include "install/AES.h"
#include "platform/Process.h"
#include "record/RunLog.h"
#include "wire/Product.h"

namespace {

constexpr std::size_t kHttpsPrefixLength = 8;  // "https://"
constexpr std::size_t kHttpPrefixLength = 7;   // "http://"

}  // namespace

std::string GetUrlHost(const std::string& url) {
    const std::size_t prefix =
        url.find("https") != std::string::npos ? kHttpsPrefixLength : kHttpPrefixLength;
    std::string host = url.size() > prefix ? url.substr(prefix) : std::string();
    const auto slash = host.rfind('/');
    if (slash != std::string::npos) {
        host.resize(slash);
    }
    return host;
}

namespace {

// The token tells the client where the updater lives, its edition and its
// two servers: moduleDir|edition|service host|web host, AES-128 encrypted
// under the key the client shares, in uppercase hex after one blank.
std::string LaunchCommandLine(const std::string& moduleDir, const std::string& serviceUrl) {
    const auto aes = std::make_unique<AES>(settings::kTokenKey.data());
    const std::string token = moduleDir + "|" + product::kEdition + "|" + GetUrlHost(serviceUrl) +
                              "|" + GetUrlHost(settings::kWebOrigin);
    return " " + EncryptToHex(*aes, token);
}

// The pauses before each try after the first: six tries over 5.25 s, longer
// than a scanner holds a new file.
constexpr std::chrono::milliseconds kPausesBeforeRetry[] = {
    std::chrono::milliseconds(250), std::chrono::milliseconds(500), std::chrono::seconds(1),
    std::chrono::milliseconds(1500), std::chrono::seconds(2)};
constexpr std::size_t kStartTries = std::size(kPausesBeforeRetry) + 1;

// start(failure) until it gives a started process, fails for good, or has
// had every try.
template <typename Start>
auto StartWithTries(Start start, const RunLog& log) {
    for (std::size_t tried = 1;; ++tried) {
        platform::StartFailure failure;
        auto started = start(&failure);
        if (started) {
            return started;
        }
        const bool last = !failure.mayPass || tried == kStartTries;
        log.Write(
            "client start " + std::to_string(tried) + " of " + std::to_string(kStartTries) +
            " failed: " + failure.description +
            (last ? "" : ", trying again in " + RunLog::Seconds(kPausesBeforeRetry[tried - 1])));
        if (last) {
            return started;
        }
        std::this_thread::sleep_for(kPausesBeforeRetry[tried - 1]);
    }
}

}  // namespace

bool install::LaunchClient(const std::string& moduleDir, const std::string& clientExePath,
                           const std::string& serviceUrl, const RunLog& log) {
    const std::string commandLine = LaunchCommandLine(moduleDir, serviceUrl);
    return StartWithTries(
        [&](platform::StartFailure* failure) {
            return platform::StartProcess(clientExePath, commandLine, failure);
        },
        log);
}

std::unique_ptr<platform::WatchedProcess> install::LaunchWatchedClient(
    const std::string& moduleDir, const std::string& clientExePath, const std::string& serviceUrl,
    const RunLog& log) {
    const std::string commandLine = LaunchCommandLine(moduleDir, serviceUrl);
    return StartWithTries(
        [&](platform::StartFailure* failure) {
            return platform::StartWatchedProcess(clientExePath, commandLine, failure);
        },
        log);
}
