/*
 * Builds the process-wide configuration from the deployment settings on first use and returns it
 * by mutable reference.
 */
#include "http/ServiceConfig.h"

#include "DeploymentSettings.h"
#include "http/Conversions.h"

ServiceConfig& ActiveServiceConfig() {
    // Initialised once even if threads race; later writes are unguarded.
    static ServiceConfig config = [] {
        ServiceConfig built;
        built.baseUrl = settings::kServiceUrl;
        built.extraCaPem = settings::kExtraCaPem;
        built.maxPackageBytes = settings::kMaxPackageBytes;
        HexDecode(settings::kPackagePublicKeyHex, built.packagePublicKey);
        return built;
    }();
    return config;
}
