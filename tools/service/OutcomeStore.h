#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "tools/service/UpdateService.h"

namespace update_service {

// Where the service keeps the outcome reports it receives; every method is
// safe from any number of request threads at once.
class OutcomeStore {
public:
    virtual ~OutcomeStore() = default;

    // Keeps the report as received at (seconds since 1970); false, with the
    // reason in problem, when it could not.
    virtual bool Add(const ReceivedReport& report, std::int64_t received,
                     std::string& problem) = 0;

    // Per release offered, the number of packages reported per outcome, and
    // per "failed:REASON" for the failures.
    using Tally = std::map<std::string, std::map<std::string, std::int64_t>>;
    virtual Tally Count(std::string& problem) = 0;
};

// A SQLite file, made when missing, in WAL mode, so that readers never wait
// for the writer; nullptr, with the reason in problem, when it cannot be
// opened.
std::unique_ptr<OutcomeStore> OpenSqliteStore(const std::string& path, std::string& problem);

}  // namespace update_service
