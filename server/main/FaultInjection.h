#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "server/http/HttpServer.h"
#include "server/main/ServiceOptions.h"

namespace update_service {

// How the service misbehaves on the paths --fault names, for the updater's
// tests: it waits, answers in its route's stead, or shapes the route's
// answer.
class FaultInjection {
public:
    using Route = std::function<HttpAnswer(const RequestPointer&)>;

    // options outlives this.
    explicit FaultInjection(const ServiceOptions& options) : options_(options) {}

    // The faults configured for the request's path, from the first'th on,
    // in their order: delay and hold wait, the next one answers; then route.
    HttpAnswer Apply(const RequestPointer& request, const Route& route,
                     std::size_t first = 0) const;

    // Whether the answers on path go without a length (nolength).
    bool StreamsWithoutLength(const std::string& path) const;

private:
    const ServiceOptions& options_;
};

}  // namespace update_service
