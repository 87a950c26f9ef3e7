#include "record/Deployment.h"

#include <algorithm>

#include "DeploymentSettings.h"
#include "encoding/Hex.h"

namespace {

// The build checked the list: keys of 64 hex digits, comma-separated.
std::vector<std::string> ReadPublicKeys(const std::string& list) {
    std::vector<std::string> keys;
    for (std::size_t start = 0; start < list.size();) {
        const std::size_t end = std::min(list.find(',', start), list.size());
        std::string key;
        if (HexDecode(list.substr(start, end - start), key)) {
            keys.push_back(std::move(key));
        }
        start = end + 1;
    }
    return keys;
}

}  // namespace

Deployment BuiltInDeployment() {
    Deployment built;
    built.serviceUrl = settings::kServiceUrl;
    built.packagePublicKeys = ReadPublicKeys(settings::kPackagePublicKeyHex);
    built.firstStartWatch = std::chrono::seconds(settings::kFirstStartSeconds);
    built.backgroundFetch = settings::kBackgroundFetch;
    return built;
}
