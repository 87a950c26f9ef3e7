#include "install/ClientLaunch.h"

#include <memory>

#include "DeploymentSettings.h"
#include "install/AES.h"
#include "platform/Process.h"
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

}  // namespace

bool install::LaunchClient(const std::string& moduleDir, const std::string& clientExePath,
                           const std::string& serviceUrl) {
    return platform::StartProcess(clientExePath, LaunchCommandLine(moduleDir, serviceUrl));
}

std::unique_ptr<platform::WatchedProcess> install::LaunchWatchedClient(
    const std::string& moduleDir, const std::string& clientExePath, const std::string& serviceUrl) {
    return platform::StartWatchedProcess(clientExePath, LaunchCommandLine(moduleDir, serviceUrl));
}
