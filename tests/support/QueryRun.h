#pragma once

#include <cstdint>
#include <string>

#include "record/Deployment.h"
#include "record/RunLog.h"
#include "record/UpdatePolicy.h"
#include "serviceclient/QueryInputs.h"
#include "serviceclient/UpdateInfo.h"
#include "serviceclient/UpdateQuery.h"
#include "support/TestFiles.h"

namespace testing_support {

// A run as the service's queries see it, its install directory a folder of
// its own: what they are given, and the answer the last query or parse left
// in info.
struct QueryRun {
    QueryInputs Inputs() const { return {deployment, policy, log, installDir, installedVersion}; }
    // The query; true when it left packages to fetch.
    bool Query(std::int32_t* code) {
        info = QueryUpdate(Inputs(), code);
        return info.HasPackagesToFetch();
    }
    bool Parse(const std::string& answer) {
        return ParseUpdateAnswer(Inputs(), answer.c_str(), info);
    }

    Deployment deployment;
    UpdatePolicy policy;
    RunLog log;  // writes nowhere until opened
    ScopedDirectory install{"query-run"};
    std::string installDir = install.path();
    // As the updater reads it with no client installed.
    std::string installedVersion = "1.101";
    UpdateInfo info;
};

}  // namespace testing_support
