#pragma once

#include <string>

class RunLog;
struct Deployment;
struct UpdatePolicy;

// What the service's queries and the report need of a run: the
// installation, the organisation's policy and the deployment; each line they
// log goes to log. The run outlives every query it makes.
struct QueryInputs {
    const Deployment& deployment;
    const UpdatePolicy& policy;
    const RunLog& log;
    std::string installDir;
    // The installed client's version, the fallback when none can be read.
    std::string installedVersion;
};
