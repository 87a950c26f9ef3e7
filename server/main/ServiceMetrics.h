#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "server/store/GroupCommit.h"

namespace update_service {

// What the service has done since it started, for GET /metrics in
// Prometheus's text format: requests by route and status, how long their
// answers took, outcome reports kept and refused by why, and how long the
// store took to keep one. Any of the server's threads adds to the counts,
// each an atomic of its own, and a scrape reads them as they stand.
class ServiceMetrics {
public:
    // Once per answer sent; path is the request's, mapped to a route of a
    // fixed few, so that no client can make a series of its own.
    void Answered(const std::string& path, int status, double seconds);
    // Once per report the store was asked to keep.
    void StoreTook(double seconds);

    // What only the scrape's moment knows.
    struct Now {
        // Work (reports, status pages) on the store workers or waiting for one.
        std::size_t storeQueue = 0;
        bool storeAnswers = true;            // as /readyz tells it
        double catalogueAgeSeconds = 0;      // since the catalogue in force was read
        std::map<std::string, bool> halted;  // each release: halted or not
        BatchSizes batches;                  // of the reports the store kept together
    };
    std::string Text(const Now& now) const;

    static constexpr std::size_t kRoutes = 10;
    static constexpr std::size_t kStatuses = 19;  // the last: any other
    static constexpr std::size_t kBuckets = 13;   // and +Inf

private:
    struct Histogram {
        std::array<std::atomic<std::uint64_t>, kBuckets + 1> counts{};
        std::atomic<std::uint64_t> microseconds{0};
        void Add(double seconds);
        std::string Text(const std::string& name, const std::string& labels) const;
    };

    std::array<std::array<std::atomic<std::uint64_t>, kStatuses>, kRoutes> answers_{};
    std::array<Histogram, kRoutes> took_{};
    Histogram store_;
};

}  // namespace update_service
