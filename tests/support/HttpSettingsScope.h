#pragma once

#include <string>

#include "http/HttpSettings.h"
#include "record/Deployment.h"
#include "support/TestServer.h"

namespace testing_support {

// Trusts the test CA in every request for the lifetime of the object; the
// settings built into the program come back afterwards, whatever the test
// changed of them.
class HttpSettingsScope {
public:
    HttpSettingsScope() : saved_(ActiveHttpSettings()) {
        ActiveHttpSettings().extraCaPem = TestCaPem();
    }
    ~HttpSettingsScope() { ActiveHttpSettings() = saved_; }
    HttpSettingsScope(const HttpSettingsScope&) = delete;
    HttpSettingsScope& operator=(const HttpSettingsScope&) = delete;

private:
    HttpSettings saved_;
};

// A deployment whose service is at serviceUrl, its releases unsigned.
inline Deployment DeploymentAt(const std::string& serviceUrl) {
    Deployment deployment;
    deployment.serviceUrl = serviceUrl;
    return deployment;
}

}  // namespace testing_support
