#pragma once

#include "http/HttpSettings.h"
#include "support/TestServer.h"

namespace testing_support {

// Points the updater's requests at a test server and trusts the test CA for
// the lifetime of the object; the settings built into the program come back
// afterwards.
class ServiceConfigScope {
public:
    explicit ServiceConfigScope(const std::string& baseUrl) : saved_(ActiveHttpSettings()) {
        ActiveHttpSettings().baseUrl = baseUrl;
        ActiveHttpSettings().extraCaPem = TestCaPem();
    }
    ~ServiceConfigScope() { ActiveHttpSettings() = saved_; }
    ServiceConfigScope(const ServiceConfigScope&) = delete;
    ServiceConfigScope& operator=(const ServiceConfigScope&) = delete;

private:
    HttpSettings saved_;
};

}  // namespace testing_support
