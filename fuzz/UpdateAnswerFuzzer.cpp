// The update answer as the service sends it, against a record of installed
// packages.
#include "FuzzInput.h"
#include "install/ProgressRecord.h"
#include "record/UpdateContext.h"
#include "service/UpdateQuery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string installDir = [] {
        const std::string record = "[client]\r\nMD5=1\r\n[Data]\r\nMD5=abc\r\n[empty]\r\nMD5=\r\n";
        fuzzing::WriteSandboxFile("update.ini", record);
        return fuzzing::Sandbox().string();
    }();
    UpdateContext context;
    context.installDir = installDir;
    context.currentVersion = "1.0.0";
    ParseUpdateAnswer(context, fuzzing::Text(data, size).c_str());
    return 0;
}
