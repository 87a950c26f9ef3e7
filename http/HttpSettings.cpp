/*
 * Builds the one settings object on the first call; later calls return the same, changeable
 * object.
 */
#include "http/HttpSettings.h"

#include "DeploymentSettings.h"

HttpSettings& ActiveHttpSettings() {
    static HttpSettings active = [] {
        HttpSettings built;
        built.extraCaPem = settings::kExtraCaPem;
        built.maxPackageBytes = settings::kMaxPackageBytes;
        return built;
    }();
    return active;
}
