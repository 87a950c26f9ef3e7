#pragma once

#include "http/ServiceConfig.h"
#include "support/TestServer.h"

namespace testing_support {

// Points the updater's requests at a test server and trusts the test CA for
// the lifetime of the object; the settings built into the program come back
// afterwards.
class ServiceConfigScope {
public:
    explicit ServiceConfigScope(const std::string& baseUrl) : saved_(ActiveServiceConfig()) {
        ActiveServiceConfig().baseUrl = baseUrl;
        ActiveServiceConfig().extraCaPem = TestCaPem();
    }
    ~ServiceConfigScope() { ActiveServiceConfig() = saved_; }
    ServiceConfigScope(const ServiceConfigScope&) = delete;
    ServiceConfigScope& operator=(const ServiceConfigScope&) = delete;

private:
    ServiceConfig saved_;
};

}  // namespace testing_support
