// The update answer as the service sends it, against a record of installed
// packages, and its headers, which may name where to report.
#include <cstdlib>

#include "FuzzInput.h"
#include "install/InstalledPackages.h"
#include "platform/AsciiCase.h"
#include "record/Deployment.h"
#include "record/RunLog.h"
#include "record/UpdatePolicy.h"
#include "serviceclient/OutcomeReport.h"
#include "serviceclient/QueryInputs.h"
#include "serviceclient/UpdateQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string installDir = [] {
        const std::string record = "[client]\r\nMD5=1\r\n[Data]\r\nMD5=abc\r\n[empty]\r\nMD5=\r\n";
        fuzzing::WriteSandboxFile("update.ini", record);
        return fuzzing::Sandbox().string();
    }();
    static const Deployment deployment;
    static const UpdatePolicy policy;
    static const RunLog log;  // writes nowhere
    const QueryInputs inputs{deployment, policy, log, installDir, "1.0.0"};
    const std::string text = fuzzing::Text(data, size);
    UpdateInfo info;
    ParseUpdateAnswer(inputs, text.c_str(), info);
    const std::string url = ReportUrlFrom(text, "https://update.example.com:8443/");
    if (!url.empty() &&
        platform::ToLowerAscii(url).rfind("https://update.example.com:8443", 0) != 0) {
        std::abort();  // only the service's own origin
    }
    return 0;
}
