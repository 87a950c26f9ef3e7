// The update answer as the service sends it, against a record of installed
// packages, and its headers, which may name where to report.
#include <cstdlib>

#include "FuzzInput.h"
#include "install/InstalledPackages.h"
#include "platform/AsciiCase.h"
#include "record/UpdateContext.h"
#include "serviceclient/OutcomeReport.h"
#include "serviceclient/UpdateQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string installDir = [] {
        const std::string record = "[client]\r\nMD5=1\r\n[Data]\r\nMD5=abc\r\n[empty]\r\nMD5=\r\n";
        fuzzing::WriteSandboxFile("update.ini", record);
        return fuzzing::Sandbox().string();
    }();
    UpdateContext context;
    context.installDir = installDir;
    context.currentVersion = "1.0.0";
    const std::string text = fuzzing::Text(data, size);
    ParseUpdateAnswer(context, text.c_str());
    const std::string url = ReportUrlFrom(text, "https://update.example.com:8443/");
    if (!url.empty() &&
        platform::ToLowerAscii(url).rfind("https://update.example.com:8443", 0) != 0) {
        std::abort();  // only the service's own origin
    }
    return 0;
}
