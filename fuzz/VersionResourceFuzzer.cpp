// The client's executable as a file: its version resource.
#include "FuzzInput.h"
#include "install/ClientInspection.h"
#include "platform/VersionResource.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path =
        fuzzing::WriteSandboxFile("MarlowBridge.exe", fuzzing::Text(data, size));
    GetProductVersion(path);
    platform::QueryVersionString(path, "\\StringFileInfo\\040904b0\\FileVersion");
    return 0;
}
