/*
 * Builds one configuration at the first call; callers share it by reference.
 */
#include "service/ServiceConfig.h"

#include "DeploymentSettings.h"

ServiceConfig& ActiveServiceConfig() {
    static ServiceConfig config{settings::kServiceUrl, settings::kExtraCaPem};
    return config;
}
